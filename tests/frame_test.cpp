// Sessions, timing values, search options and the result table.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "frame.h"
#include "guard.h"
#include "result.h"
#include "tarnix.h"

// The exported record is pinned to 28 bytes with every field at a fixed offset (reserved1 one byte
// at 7, mac six bytes at 20, reserved2 the last two), so any change to the struct in the header
// fails the build instead of shifting the layout.
static_assert(sizeof(DSINFO) == 28);
static_assert(offsetof(DSINFO, app_id) == 0);
static_assert(offsetof(DSINFO, model) == 4);
static_assert(offsetof(DSINFO, flags) == 6);
static_assert(offsetof(DSINFO, reserved1) == 7);
static_assert(offsetof(DSINFO, reported_ip) == 8);
static_assert(offsetof(DSINFO, device_ip) == 12);
static_assert(offsetof(DSINFO, local_ip) == 16);
static_assert(offsetof(DSINFO, mac) == 20);
static_assert(offsetof(DSINFO, reserved2) == 26);

namespace {

// The tag goes into both app_id and the last MAC byte, so records built from different tags differ
// and a stored copy can be traced back to the call that made it.
DSINFO Device(uint8_t tag) {
  DSINFO d{};
  d.app_id = 0x80001000u + tag;
  d.model = 0x4512;
  d.device_ip = 0x0200007fu;
  d.mac[5] = tag;
  return d;
}

// Every test starts and ends with all sessions free.
class Sessions : public ::testing::Test {
 protected:
  // Detaching every number up to kSessionCount frees whatever a failed test left attached;
  // detaching a free number returns an error, which is ignored here.
  void TearDown() override {
    for (int32_t n = 0; n < tarnix::kSessionCount; ++n) dsc_Detach(n);
  }
};

// After 256 attaches the next one fails with ENOSESSION and writes -2 to the out value; once 17 is
// freed it is the lowest free number, so the next attach gets 17 and not 256.
TEST_F(Sessions, NumbersAreHandedOutLowestFirstUpTo256) {
  const DSINFO d = Device(1);
  for (int32_t want = 0; want < 256; ++want) {
    int32_t s = -99;
    ASSERT_EQ(dsc_Attach(&d, &s), DSC_OK);
    ASSERT_EQ(s, want);
  }
  int32_t s = -99;
  EXPECT_EQ(dsc_Attach(&d, &s), DSC_ENOSESSION);
  EXPECT_EQ(s, -2);

  ASSERT_EQ(dsc_Detach(17), DSC_OK);
  EXPECT_EQ(dsc_Attach(&d, &s), DSC_OK);
  EXPECT_EQ(s, 17);
}

// The out value starts at 1234 to show that refused calls leave it untouched; the first good
// attach then gets 0, proving the refusals took no session.
TEST_F(Sessions, AttachRefusesNullPointersWithoutWriting) {
  const DSINFO d = Device(1);
  int32_t s = 1234;
  EXPECT_EQ(dsc_Attach(nullptr, &s), DSC_EINVAL);
  EXPECT_EQ(s, 1234);
  EXPECT_EQ(dsc_Attach(&d, nullptr), DSC_EINVAL);
  EXPECT_EQ(dsc_Attach(&d, &s), DSC_OK);
  EXPECT_EQ(s, 0) << "the refused calls took no session";
}

// Changing d after attaching must not reach the session's record, and UpdateDSINFO replaces the
// stored copy byte for byte.
TEST_F(Sessions, AttachKeepsItsOwnCopy) {
  DSINFO d = Device(7);
  int32_t s = -1;
  ASSERT_EQ(dsc_Attach(&d, &s), DSC_OK);
  d.app_id = 0;
  const tarnix::Session* session = tarnix::checked_session(s).get();
  ASSERT_NE(session, nullptr);
  const DSINFO want = Device(7);
  EXPECT_EQ(std::memcmp(session->record.get(), &want, sizeof want), 0);

  const DSINFO other = Device(9);
  EXPECT_EQ(dsc_UpdateDSINFO(s, &other), DSC_OK);
  EXPECT_EQ(std::memcmp(session->record.get(), &other, sizeof other), 0);
  EXPECT_EQ(dsc_UpdateDSINFO(s, nullptr), DSC_EINVAL);
}

// Only session 0 is attached, so 1 and 255 are refused as free while -1, 256 and the 32-bit
// extremes are refused as out of range, by each of the five per-session calls.
TEST_F(Sessions, BadOrFreeSessionNumbersAreRefused) {
  const DSINFO d = Device(1);
  int32_t s = -1;
  ASSERT_EQ(dsc_Attach(&d, &s), DSC_OK);
  ASSERT_EQ(s, 0);
  for (int32_t bad : {-1, 1, 255, 256, 0x7fffffff, static_cast<int32_t>(0x80000000)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(dsc_Detach(bad), DSC_EINVAL);
    EXPECT_EQ(dsc_UpdateDSINFO(bad, &d), DSC_EINVAL);
    EXPECT_EQ(dsc_LibSetTimeout(bad, 1, 1), DSC_EINVAL);
    EXPECT_EQ(dsc_LibSetProc(bad, nullptr, 0), DSC_EINVAL);
    EXPECT_EQ(dsc_LibSetUpgTimeout(bad, 1), DSC_EINVAL);
  }
  EXPECT_EQ(dsc_Detach(0), DSC_OK);
  EXPECT_EQ(dsc_Detach(0), DSC_EINVAL) << "detaching twice";
}

// Only stored and compared by address; no test here invokes it.
int32_t DSC_CALL NeverCalled(uint32_t, int32_t, int32_t, int32_t) { return 1; }

// Four attaches make 3 the session under test; t is a reference held across Detach and the next
// Attach, so the timing values belong to the session number and outlive a detach.
TEST_F(Sessions, TimingValuesStartAtDefaultsAndSurviveDetach) {
  const DSINFO d = Device(1);
  int32_t s = -1;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(dsc_Attach(&d, &s), DSC_OK);
  ASSERT_EQ(s, 3);
  const tarnix::Timing& t = tarnix::checked_session(3)->timing;
  EXPECT_EQ(t.timeout, 1000);
  EXPECT_EQ(t.retries, 5);
  EXPECT_EQ(t.proc, nullptr);
  EXPECT_EQ(t.user, 0);
  EXPECT_EQ(t.upgrade_timeout, 60000);

  // Negative values keep the field; zero is a value.
  EXPECT_EQ(dsc_LibSetTimeout(3, 3000, -1), DSC_OK);
  // A negative retries leaves the default 5 in place while the timeout takes 3000.
  EXPECT_EQ(t.timeout, 3000);
  EXPECT_EQ(t.retries, 5);
  // Here it is the other way round: -1 keeps 3000, and 0 is stored as zero retries.
  EXPECT_EQ(dsc_LibSetTimeout(3, -1, 0), DSC_OK);
  EXPECT_EQ(t.timeout, 3000);
  EXPECT_EQ(t.retries, 0);

  EXPECT_EQ(dsc_LibSetTimeout(3, 500, 2), DSC_OK);
  EXPECT_EQ(dsc_LibSetProc(3, NeverCalled, 42), DSC_OK);
  EXPECT_EQ(dsc_LibSetUpgTimeout(3, -7), DSC_OK) << "stored unchecked";
  ASSERT_EQ(dsc_Detach(3), DSC_OK);
  // Number 3 is again the lowest free one, so the attach lands on the same session and finds the
  // values set before the detach.
  ASSERT_EQ(dsc_Attach(&d, &s), DSC_OK);
  ASSERT_EQ(s, 3);
  EXPECT_EQ(t.timeout, 500);
  EXPECT_EQ(t.retries, 2);
  EXPECT_EQ(t.proc, NeverCalled);
  EXPECT_EQ(t.user, 42);
  EXPECT_EQ(t.upgrade_timeout, -7);

  EXPECT_EQ(dsc_LibSetProc(3, nullptr, 0), DSC_OK);
  EXPECT_EQ(t.proc, nullptr);
}

// Each thread checks that the record it reads still carries its own tag in mac[5]; a session
// handed to two threads at once would show another thread's tag. Every thread writes only its own
// element of failures, so the counters need no lock.
TEST_F(Sessions, ConcurrentAttachAndDetachNeverShareASession) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &failures] {
      const DSINFO d = Device(static_cast<uint8_t>(i));
      for (int r = 0; r < kRounds; ++r) {
        int32_t s = -1;
        if (dsc_Attach(&d, &s) != DSC_OK) {
          ++failures[i];
          continue;
        }
        // Nobody else may have overwritten our copy in between.
        const tarnix::Session* session = tarnix::checked_session(s).get();
        if (session == nullptr || session->record->mac[5] != i) ++failures[i];
        if (dsc_Detach(s) != DSC_OK) ++failures[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], 0) << "thread " << i;
}

// The search timing is one global value, so the test sets 1000 and 5 again at the end.
TEST(SearchOptions, NegativeKeepsAndZeroSets) {
  dsc_SetSearchOpt(1000, 5);
  EXPECT_EQ(tarnix::search_timing().timeout, 1000);
  dsc_SetSearchOpt(250, -1);
  EXPECT_EQ(tarnix::search_timing().timeout, 250);
  EXPECT_EQ(tarnix::search_timing().retries, 5);
  dsc_SetSearchOpt(-1, 0);
  EXPECT_EQ(tarnix::search_timing().timeout, 250);
  EXPECT_EQ(tarnix::search_timing().retries, 0);
  EXPECT_EQ(tarnix::search_timing().proc, nullptr);
  dsc_SetSearchOpt(1000, 5);
}

// Codes are cast from plain integers, so values no enumerator may name are covered too: 1 and the
// listed negatives map to their own results, everything else (0, 2, -16, -18, -19, -1000) to
// EFAIL.
TEST(ResultTable, MapsEveryInternalResult) {
  const struct {
    int internal;
    int32_t exported;
  } cases[] = {
      {1, DSC_OK},          {0, DSC_EFAIL},          {-1, DSC_EFAIL},         {-11, DSC_ETIMEOUT},
      {-12, DSC_ESOCKET},   {-13, DSC_ECANCELLED},   {-14, DSC_EINVAL},       {-15, DSC_ESTATUS254},
      {-17, DSC_ESTATUS252}, {-19, DSC_EFAIL},       {-16, DSC_EFAIL},        {-18, DSC_EFAIL},
      {2, DSC_EFAIL},       {-1000, DSC_EFAIL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tarnix::export_result(static_cast<tarnix::Result>(c.internal)), c.exported) << c.internal;
}

// The bank exports report in their own column; the two columns must not be
// confused even where their numbers happen to coincide.
TEST(ResultTable, BankColumnGivesTheBankResults) {
  using tarnix::Column;
  using tarnix::Result;
  // One internal result can land differently in each column: kNoChannel is ENOCHANNEL in the
  // standard column but BANK_ESOCKET in the bank column, and kStatus251 is EINVAL against
  // BANK_EREPLY.
  const struct {
    Result internal;
    int32_t standard;
    int32_t bank;
  } cases[] = {
      {Result::kOk, DSC_OK, DSC_BANK_OK},
      {Result::kMalformed, DSC_EFAIL, DSC_BANK_EREPLY},
      {Result::kBadArgument, DSC_EINVAL, DSC_BANK_EINVAL},
      {Result::kTimeout, DSC_ETIMEOUT, DSC_BANK_ETIMEOUT},
      {Result::kSocketError, DSC_ESOCKET, DSC_BANK_ESOCKET},
      {Result::kNoChannel, DSC_ENOCHANNEL, DSC_BANK_ESOCKET},
      {Result::kCancelled, DSC_ECANCELLED, DSC_BANK_ECANCELLED},
      {Result::kBeyondBankLimit, DSC_EFAIL, DSC_BANK_ELIMIT},
      {Result::kStatus251, DSC_EINVAL, DSC_BANK_EREPLY},
      {Result::kNoMemory, DSC_EFAIL, DSC_BANK_EREPLY},
      {Result::kInternalError, DSC_EFAIL, DSC_BANK_EREPLY},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarnix::export_result(c.internal, Column::kStandard), c.standard) << static_cast<int>(c.internal);
    EXPECT_EQ(tarnix::export_result(c.internal, Column::kBank), c.bank) << static_cast<int>(c.internal);
  }
}

}  // namespace

namespace {

// Whatever 32-bit values a caller sets, the waits see sane figures: never
// negative, and products and sums saturate instead of wrapping.
TEST(Timing, ValuesAsTheWaitsUseThemSaturate) {
  // First row: 6 waits is the 5 retries plus one, 5000 is 1000 times the 5 retries, and 66000
  // matches 60000 plus 1000 for each of the 6 waits; negatives count as zero, and 65536 times
  // 65536 is 2^32, which would be 0 in 32 bits and so must clamp to kLongestWaitMs.
  const struct {
    int32_t timeout, retries, upgrade;
    uint32_t wait_ms, wait_count, connect_budget, transfer_bound;
  } cases[] = {
      {1000, 5, 60000, 1000, 6, 5000, 66000},
      {0, 0, 0, 0, 1, 0, 0},
      {-1, -7, -5, 0, 1, 0, 0},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0x80000000u, tarnix::kLongestWaitMs, tarnix::kLongestWaitMs},
      {100000, 100000, 0, 100000, 100001, tarnix::kLongestWaitMs, tarnix::kLongestWaitMs},
      {65536, 65536, 1, 65536, 65537, tarnix::kLongestWaitMs, tarnix::kLongestWaitMs},  // 2^32 would wrap to 0
  };
  for (const auto& c : cases) {
    // Only the three inputs are set; everything else keeps the defaults of a plain Timing.
    tarnix::Timing t;
    t.timeout = c.timeout;
    t.retries = c.retries;
    t.upgrade_timeout = c.upgrade;
    SCOPED_TRACE(testing::Message() << c.timeout << " " << c.retries << " " << c.upgrade);
    EXPECT_EQ(t.wait_ms(), c.wait_ms);
    EXPECT_EQ(t.wait_count(), c.wait_count);
    EXPECT_EQ(t.connect_budget_ms(), c.connect_budget);
    EXPECT_EQ(t.transfer_bound_ms(), c.transfer_bound);
  }
}

}  // namespace

// No exception leaves an export: the guard turns whatever a body throws into
// a failure result of the export's column, and runs the checks in their order.
TEST(ExportGuard, ExceptionsBecomeResults) {
  using tarnix::Column;
  // Standard library exceptions become EFAIL, a thrown int in the bank column becomes BANK_EREPLY,
  // and a returned result is mapped like any other.
  EXPECT_EQ(tarnix::guarded(Column::kStandard, []() -> tarnix::Result { throw std::bad_alloc(); }), DSC_EFAIL);
  EXPECT_EQ(tarnix::guarded(Column::kStandard, []() -> tarnix::Result { throw std::runtime_error("x"); }), DSC_EFAIL);
  EXPECT_EQ(tarnix::guarded(Column::kBank, []() -> tarnix::Result { throw 7; }), DSC_BANK_EREPLY);
  EXPECT_EQ(tarnix::guarded(Column::kBank, [] { return tarnix::kBeyondBankLimit; }), DSC_BANK_ELIMIT);
}

TEST(ExportGuard, ChecksInOrderBeforeTheBody) {
  using tarnix::Needs;
  // A zeroed record is enough because nothing here logs in or opens a channel, which is why the
  // channel checks fail.
  DSINFO d{};
  int32_t s = -1;
  ASSERT_EQ(dsc_Attach(&d, &s), DSC_OK);
  int ran = 0;
  auto body = [&](tarnix::SessionUse&) {
    ++ran;
    return tarnix::kOk;
  };
  const struct {
    int32_t session;
    Needs needs;
    bool args_ok;
    int32_t expected;
  } cases[] = {
      {-1, Needs::kChannel, false, DSC_EINVAL},                     // the session first
      {s, Needs::kChannel, false, DSC_ENOCHANNEL},                   // then the channel
      {s, Needs::kChannelAfterArguments, false, DSC_EINVAL},         // or the arguments first
      {s, Needs::kChannelAfterArguments, true, DSC_ENOCHANNEL},
      {s, Needs::kSession, false, DSC_EINVAL},
      {s, Needs::kSession, true, DSC_OK},
  };
  for (const auto& c : cases) EXPECT_EQ(tarnix::with_session(c.session, c.needs, c.args_ok, body), c.expected);
  // Only the last case passed every check, so the body ran exactly once.
  EXPECT_EQ(ran, 1) << "the body runs only when every check passed";
  // The same passing call in the bank column yields BANK_OK, which shows the guard maps the body's
  // result through the column it is given.
  EXPECT_EQ(tarnix::with_session(s, Needs::kSession, true, body, tarnix::Column::kBank), DSC_BANK_OK);
  // This test uses no fixture, so it frees its own session.
  dsc_Detach(s);
}
