// Rows of the code tables (queries, commands, the serial family's) bound to
// their codes while compiling: an export names its code, and a code without
// a row, or with two, does not build. Nothing is looked up at run time, so
// no export can find itself without a row once it has opened sockets.
#pragma once

#include <cstddef>

namespace tarnix::table {

namespace detail {
// Not constexpr: an evaluation that reaches it is not a constant expression,
// which where the lookup initialises a constexpr row is a compile error
// naming this function.
inline void no_single_row_for_this_code() {}
}  // namespace detail

template <typename Row, size_t N, typename Code>
constexpr const Row& row_of(const Row (&rows)[N], Code Row::*field, Code code) {
  const Row* found = nullptr;
  for (const Row& r : rows) {
    if (r.*field != code) continue;
    if (found != nullptr) detail::no_single_row_for_this_code();
    found = &r;
  }
  if (found == nullptr) detail::no_single_row_for_this_code();
  return *found;
}

// The row of kCode in kRows (whose code is the member kField), found while
// compiling: a code without a row, or with two, does not build.
template <const auto& kRows, auto kField, auto kCode>
inline constexpr const auto& bound_row = row_of(kRows, kField, kCode);

// Whether no two rows share a code; the run-time lookups of the fuzz targets
// rely on it as well.
template <typename Row, size_t N, typename Code>
constexpr bool codes_unique(const Row (&rows)[N], Code Row::*field) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (rows[i].*field == rows[j].*field) return false;
  return true;
}

}  // namespace tarnix::table
