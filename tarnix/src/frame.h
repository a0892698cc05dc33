// Library frame: the session table, timing values, search options, the local
// address list and the locks that the rest of the library stands on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "result.h"
#include "tarnix.h"

namespace tarnix {

constexpr int kSessionCount = 256;
constexpr size_t kPasswordField = 17;  // 15 characters, NUL, and one spare byte

// What every wait reads: a session's own values, or the search options.
struct Timing {
  int32_t timeout = 1000;  // ms per wait
  int32_t retries = 5;     // sends per query, wait count on the channel
  DSC_PROGRESS_PROC proc = nullptr;
  int32_t user = 0;
  int32_t upgrade_timeout = 60000;  // ms, for file transfers
  // Raised when the session is being detached or logged out from elsewhere:
  // every wait then ends as if the progress procedure had cancelled it.
  const std::atomic<bool>* stop = nullptr;

  // The values as the waits use them: never negative, and products and sums
  // saturate instead of wrapping (a caller may set any 32-bit value).
  uint32_t wait_ms() const { return timeout < 0 ? 0u : static_cast<uint32_t>(timeout); }
  uint32_t retry_count() const { return retries < 0 ? 0u : static_cast<uint32_t>(retries); }
  // Retry count + 1: how many empty waits a reply is given.
  uint32_t wait_count() const { return retry_count() + 1; }
  // Time-out x retry count, the budget of a connection attempt.
  uint32_t connect_budget_ms() const;
  // The longest a download or bank read may take from its request: the upgrade
  // time-out plus retry count + 1 time-outs, so a device that keeps a transfer
  // alive with a trickle of bytes cannot hold the caller without end.
  uint32_t transfer_bound_ms() const;
  // Calls the progress procedure (when set); false when it asks to cancel or
  // when the session is being taken away.
  bool proceed(uint32_t code, int32_t stage, int32_t percent) const;
};

// The longest single wait handed to the platform (about 24 days).
constexpr uint32_t kLongestWaitMs = 0x7FFFFFFFu;

struct Session {
  Session() { timing.stop = &stop; }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int32_t in_use = 0;
  std::unique_ptr<DSINFO> record;
  int socket = -1;  // session channel; -1 while none is open
  char password[kPasswordField] = {};
  uint8_t challenge[4] = {};
  // Set by this session's own login: the password went in plain form. Kept
  // per session, so that two devices of different families do not overwrite
  // each other's form.
  bool plain_password = false;
  Timing timing;

  // Exports in flight on this session. A detach from another thread waits for
  // them; a detach from inside one, and a logout while one runs, take effect
  // when the last one ends.
  std::atomic<bool> stop{false};
  int users = 0;
  bool detaching = false;       // no new use is handed out
  bool free_when_idle = false;  // detached from inside an export on it
  bool closing = false;         // logged out while an export ran on it
};

// One export's use of a session. While any use is alive the session keeps its
// record and channel: a detach from another thread waits for the uses to end,
// and a detach from inside one (its progress procedure) is carried out when
// the last use ends.
class SessionUse {
 public:
  SessionUse() = default;
  ~SessionUse() { reset(); }
  SessionUse(SessionUse&& other) noexcept : s_(other.s_), number_(other.number_) { other.s_ = nullptr; }
  SessionUse& operator=(SessionUse&& other) noexcept;
  SessionUse(const SessionUse&) = delete;
  SessionUse& operator=(const SessionUse&) = delete;

  explicit operator bool() const { return s_ != nullptr; }
  Session* get() const { return s_; }
  Session& operator*() const { return *s_; }
  Session* operator->() const { return s_; }
  int32_t number() const { return number_; }
  void reset();

 private:
  friend SessionUse checked_session(int32_t number);
  SessionUse(Session* s, int32_t number) : s_(s), number_(number) {}
  Session* s_ = nullptr;
  int32_t number_ = -1;
};

// A use of the session for a number, or an empty one when the number is
// outside 0 to 255, the session is free or being detached (the caller then
// returns DSC_EINVAL).
SessionUse checked_session(int32_t number);

// Whether `use`, the caller's own, is the only use of the session: no export
// runs on it in another thread or around the caller (whose progress procedure
// this is). A change that needs the session to itself (login, logout, a new
// record) never waits for that: two such changes waiting for each other from
// two threads would never end.
bool sole_use(const SessionUse& use);

// Closes the session's channel (inside the temporary entries the device
// needs), if one is open.
void close_channel(Session& s);

// Detaches: waits for other threads' exports on the session, then closes the
// channel, wipes the stored secrets and frees the record. From inside an
// export on the same session the detach is carried out when that export ends,
// which the stop flag makes it do at its next wait. kBadArgument when the
// number is bad or the session free.
Result detach_session(int32_t number);

// Logout while an export runs on the session: the channel is closed when the
// last export on the session ends, which the stop flag hastens.
void close_channel_later(const SessionUse& use);

// The search options as a timing group (no progress procedure).
Timing search_timing();

// Re-reads the workstation's addresses; the search calls it at its start so
// that a long-running program follows address changes.
void refresh_local_addresses();
std::vector<uint32_t> local_addresses();

// Held for the whole of a search, so that searches run one after the other.
std::mutex& search_lock();

}  // namespace tarnix
