// Exports are bound to their table rows by named codes while compiling. The
// same file, built with TARNIX_BIND_MISSING_ROW or TARNIX_BIND_DOUBLE_ROW,
// must fail to build (see CMakeLists.txt): a code without a row, or with two,
// is a build error, never a run-time case of an export.
#include <gtest/gtest.h>

#include <cstdint>

#include "command.h"
#include "query.h"
#include "table.h"

namespace {

enum class Code : uint8_t { kFirst = 1, kSecond = 2, kWithoutRow = 3, kTwice = 4 };

struct Row {
  Code code;
  int value;
};

constexpr Row kRows[] = {{Code::kFirst, 10}, {Code::kSecond, 20}};
constexpr Row kRowsWithTwice[] = {{Code::kFirst, 10}, {Code::kTwice, 30}, {Code::kTwice, 40}};

static_assert(tarnix::table::codes_unique(kRows, &Row::code));
static_assert(!tarnix::table::codes_unique(kRowsWithTwice, &Row::code));
static_assert(tarnix::table::row_of(kRows, &Row::code, Code::kSecond).value == 20);
static_assert(tarnix::table::row_of(kRowsWithTwice, &Row::code, Code::kFirst).value == 10);

#if defined(TARNIX_BIND_MISSING_ROW)
const Row& g_bound = tarnix::table::bound_row<kRows, &Row::code, Code::kWithoutRow>;
#elif defined(TARNIX_BIND_DOUBLE_ROW)
const Row& g_bound = tarnix::table::bound_row<kRowsWithTwice, &Row::code, Code::kTwice>;
#endif

TEST(CodeTable, NamedCodeIsBoundToItsOwnRow) {
  EXPECT_EQ((&tarnix::table::bound_row<kRows, &Row::code, Code::kFirst>), &kRows[0]);
  EXPECT_EQ((&tarnix::table::bound_row<kRows, &Row::code, Code::kSecond>), &kRows[1]);
  EXPECT_EQ((&tarnix::table::bound_row<kRowsWithTwice, &Row::code, Code::kFirst>), &kRowsWithTwice[0]);
}

// The rows the clock exports of another file are bound to carry their codes
// and the shapes the device expects.
TEST(CodeTable, ClockRowsAreTheTimeQueryAndCommand) {
  const tarnix::query::Row& query = tarnix::query::row<tarnix::query::Key::kTime>();
  EXPECT_EQ(tarnix::query::code(query.key), 26);
  EXPECT_EQ(query.request_len, 20);
  EXPECT_EQ(&query, tarnix::query::find_row(26));
  const tarnix::command::Row& command = tarnix::command::row<tarnix::command::Code::kTime>();
  EXPECT_EQ(tarnix::command::code(command.code), 26);
  EXPECT_EQ(command.payload_len, sizeof(TIMEINFO));
}

}  // namespace
