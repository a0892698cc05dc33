#include "frame.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <new>

#include "guard.h"
#include "platform/platform.h"
#include "reach.h"
#include "result.h"

namespace tarnix {
namespace {

// Attach and detach may come from several threads; the lock keeps two callers
// from taking the same free session. Exchanges on one session are the caller's
// to serialise.
std::mutex g_session_lock;
std::condition_variable g_session_idle;  // a session's last use has ended
Session g_sessions[kSessionCount];
// The uses this thread holds on each session: a change from inside one of
// them (a progress procedure) must not wait for itself.
thread_local int t_uses[kSessionCount] = {};

std::atomic<int32_t> g_search_timeout{1000};
std::atomic<int32_t> g_search_retries{5};

std::mutex g_search_lock;

std::mutex g_address_lock;
std::vector<uint32_t> g_local_addresses;

// Reads the address list when the library is loaded.
const struct LoadTime {
  LoadTime() { refresh_local_addresses(); }
} g_load_time;

Session* locked_checked_session(int32_t number) {
  if (number < 0 || number >= kSessionCount) return nullptr;
  Session& s = g_sessions[number];
  return s.in_use && !s.detaching ? &s : nullptr;
}

// Under the session lock, with no export left on the session.
void free_session(Session& s) {
  close_channel(s);
  platform::wipe(s.password, sizeof s.password);
  platform::wipe(s.challenge, sizeof s.challenge);
  s.plain_password = false;
  s.record.reset();
  s.in_use = 0;
  s.detaching = false;
  s.free_when_idle = false;
  s.closing = false;
  s.stop.store(false);
}

}  // namespace

uint32_t Timing::connect_budget_ms() const {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{wait_ms()} * retry_count(), kLongestWaitMs));
}

uint32_t Timing::transfer_bound_ms() const {
  const uint64_t upgrade = upgrade_timeout < 0 ? 0u : static_cast<uint64_t>(upgrade_timeout);
  return static_cast<uint32_t>(std::min<uint64_t>(upgrade + uint64_t{wait_ms()} * wait_count(), kLongestWaitMs));
}

bool Timing::proceed(uint32_t code, int32_t stage, int32_t percent) const {
  if (stop != nullptr && stop->load()) return false;
  if (proc != nullptr && proc(code, stage, percent, user) == 0) return false;
  // The procedure itself may have detached or logged out the session.
  return stop == nullptr || !stop->load();
}

SessionUse& SessionUse::operator=(SessionUse&& other) noexcept {
  if (this != &other) {
    reset();
    s_ = other.s_;
    number_ = other.number_;
    other.s_ = nullptr;
  }
  return *this;
}

void SessionUse::reset() {
  if (s_ == nullptr) return;
  std::lock_guard<std::mutex> guard(g_session_lock);
  --t_uses[number_];
  if (--s_->users == 0) {
    if (s_->free_when_idle) {
      free_session(*s_);
    } else if (s_->closing) {
      close_channel(*s_);
      s_->closing = false;
      s_->stop.store(false);
    }
  }
  g_session_idle.notify_all();
  s_ = nullptr;
}

SessionUse checked_session(int32_t number) {
  std::lock_guard<std::mutex> guard(g_session_lock);
  Session* s = locked_checked_session(number);
  if (s == nullptr) return {};
  ++s->users;
  ++t_uses[number];
  return SessionUse(s, number);
}

bool sole_use(const SessionUse& use) {
  std::lock_guard<std::mutex> guard(g_session_lock);
  return use->users == 1;
}

void close_channel(Session& s) {
  if (s.socket == -1) return;
  {
    const reach::TemporaryEntries bracket(*s.record);
    platform::tcp_close(s.socket);
  }
  s.socket = -1;
}

Result detach_session(int32_t number) {
  std::unique_lock<std::mutex> lock(g_session_lock);
  Session* s = locked_checked_session(number);
  if (s == nullptr) return kBadArgument;
  // No new use from here on; the ones in flight end at their next wait.
  s->detaching = true;
  s->stop.store(true);
  if (t_uses[number] > 0) {
    s->free_when_idle = true;  // carried out when the enclosing export ends
    return kOk;
  }
  g_session_idle.wait(lock, [&] { return s->users == 0; });
  free_session(*s);
  return kOk;
}

void close_channel_later(const SessionUse& use) {
  std::lock_guard<std::mutex> guard(g_session_lock);
  use->closing = true;
  use->stop.store(true);
}

Timing search_timing() {
  Timing t;
  t.timeout = g_search_timeout.load();
  t.retries = g_search_retries.load();
  return t;
}

void refresh_local_addresses() {
  std::vector<uint32_t> fresh = platform::local_ipv4_addresses();
  std::lock_guard<std::mutex> guard(g_address_lock);
  g_local_addresses.swap(fresh);
}

std::vector<uint32_t> local_addresses() {
  std::lock_guard<std::mutex> guard(g_address_lock);
  return g_local_addresses;
}

std::mutex& search_lock() { return g_search_lock; }

}  // namespace tarnix

extern "C" {

DSC_EXPORT int32_t DSC_CALL dsc_Attach(const DSINFO* record, int32_t* session) {
  using namespace tarnix;
  return guarded(Column::kStandard, [&] {
    if (record == nullptr || session == nullptr) return kBadArgument;
    std::lock_guard<std::mutex> hold(g_session_lock);
    for (int32_t n = 0; n < kSessionCount; ++n) {
      Session& s = g_sessions[n];
      if (s.in_use) continue;
      s.record.reset(new (std::nothrow) DSINFO);
      if (!s.record) {
        *session = -1;
        return kNoRecordMemory;
      }
      std::memcpy(s.record.get(), record, sizeof(DSINFO));
      s.in_use = 1;
      *session = n;
      return kOk;
    }
    *session = -2;
    return kNoFreeSession;
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_UpdateDSINFO(int32_t session, const DSINFO* record) {
  using namespace tarnix;
  return with_session(session, Needs::kSession, record != nullptr, [&](SessionUse& s) {
    // The record is read by every exchange on the session: it is not replaced
    // under one that is running, from a progress procedure or another thread.
    if (!sole_use(s) || s->socket != -1) return kBusy;
    std::memcpy(s->record.get(), record, sizeof(DSINFO));
    return kOk;
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_LibSetTimeout(int32_t session, int32_t timeout, int32_t retries) {
  using namespace tarnix;
  return with_session(session, Needs::kSession, true, [&](SessionUse& s) {
    if (timeout >= 0) s->timing.timeout = timeout;
    if (retries >= 0) s->timing.retries = retries;
    return kOk;
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_LibSetProc(int32_t session, DSC_PROGRESS_PROC proc, int32_t user) {
  using namespace tarnix;
  return with_session(session, Needs::kSession, true, [&](SessionUse& s) {
    s->timing.proc = proc;
    s->timing.user = user;
    return kOk;
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_LibSetUpgTimeout(int32_t session, int32_t timeout) {
  using namespace tarnix;
  return with_session(session, Needs::kSession, true, [&](SessionUse& s) {
    s->timing.upgrade_timeout = timeout;
    return kOk;
  });
}

DSC_EXPORT void DSC_CALL dsc_SetSearchOpt(int32_t timeout, int32_t retries) {
  if (timeout >= 0) tarnix::g_search_timeout.store(timeout);
  if (retries >= 0) tarnix::g_search_retries.store(retries);
}

}  // extern "C"
