// The session channel: a TCP connection to the device's port 4900, the command
// frame, the frame exchange with its status byte, login and logout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame.h"
#include "layout.h"
#include "result.h"

namespace tarnix::channel {

constexpr uint16_t kDevicePort = 4900;
constexpr uint32_t kConnectProgressCode = 0x80000001u;
constexpr uint32_t kCommandProgressBit = 0x80000000u;
constexpr uint32_t kConnectPollMs = 10;
// After a refused attempt, the next one starts this much later: a device that
// is restarting comes back within the budget, and nothing spins meanwhile.
constexpr uint32_t kReconnectPauseMs = 100;

// Command frame header: code, 1 (status in replies), payload length big-endian.
constexpr size_t kHeaderSize = layout::FrameHeader::kSize;
constexpr size_t kMaxPassword = 15;
constexpr uint8_t kChallengeCommand = 0;
constexpr uint8_t kLoginCommand = 1;
constexpr size_t kChallengeSize = 4;
constexpr size_t kResponseSize = 16;

void encode_header(uint8_t* out, uint8_t code, uint16_t payload_len);

// Judges one received reply to `code`: kOk, kMalformed or a status result.
Result judge_reply(uint8_t code, const uint8_t* data, size_t len);
// Whether the bytes are one whole frame answering `code` (its length field
// matches what arrived), whatever its status says.
bool is_whole_reply(uint8_t code, const uint8_t* data, size_t len);

// Connects within time-out x retry count: kOk with *fd (blocking mode),
// kTimeout, kSocketError or kCancelled.
Result open_connection(uint32_t addr, const Timing& timing, int* fd);

// A channel's byte stream as one export uses it. Every exchange marks it out
// of step when it starts and in step again only once its reply (and data) was
// taken whole, so that a time-out, a cancel, a malformed reply or a transfer
// stopped half-way leaves it out of step. Such a stream is closed when the
// export ends (SessionStream): a late reply, unread data or a half-sent image
// can then never be taken for the answer to a later command.
struct Stream {
  int fd = -1;
  bool in_step = true;
};

// Before an export sends anything on the channel: kOk when nothing waits on
// it; kMalformed when the device has sent bytes nobody asked for (a reply
// sent twice), kSocketError when it closed the connection. Either leaves the
// stream out of step.
Result check_idle(Stream& st);
enum class Ready { kReadable, kWritable };
// The one wait of every channel exchange: waits wait_ms at a time until the
// stream is ready. After each empty wait the progress procedure is asked with
// progress_code (kCancelled), then the wait counts in *empty, which an
// exchange may share between its phases: retry count + 1 empty waits give
// kTimeout.
Result await(const Stream& st, Ready what, uint32_t wait_ms, const Timing& timing, uint32_t progress_code,
             uint32_t* empty);
// Sends all bytes, each part after a writable wait (await) of at most the
// time-out.
Result send_all(Stream& st, const uint8_t* data, size_t len, const Timing& timing, uint32_t progress_code);

// One request, up to retry count + 1 waits of time-out each, one receive into
// reply[0..cap) (cleared first). *got receives the count received.
Result frame_exchange(uint8_t code, Stream& st, const uint8_t* request, size_t len, uint8_t* reply, size_t cap,
                   const Timing& timing, size_t* got);

// The session's channel for one exchange of an export: checked idle first
// (status()), and closed at the end when the exchange left its stream out of
// step, so that the session then needs a new login.
class SessionStream {
 public:
  explicit SessionStream(Session& s);
  ~SessionStream();
  SessionStream(const SessionStream&) = delete;
  SessionStream& operator=(const SessionStream&) = delete;
  Stream& operator*() { return st_; }
  // kOk, or why nothing may be sent (see check_idle).
  Result status() const { return status_; }

 private:
  Session& s_;
  Stream st_;
  Result status_;
};

// The response to a challenge: the password in plain form (zero-padded) for
// the application ID family 0x800040xx, else MD5(password, challenge).
// Sets *plain to whether the plain form was chosen; false when the digest
// cannot be made.
bool login_response(uint32_t app_id, const char* password, const uint8_t challenge[kChallengeSize],
                    uint8_t out[kResponseSize], bool* plain);
bool uses_plain_password(uint32_t app_id);

}  // namespace tarnix::channel
