#include "channel.h"

#include <cstring>

#include "guard.h"
#include "md5.h"
#include "platform/platform.h"
#include "reach.h"
#include "result.h"
#include "secret.h"
#include "wire.h"

namespace tarnix::channel {

using Header = layout::FrameHeader;

void encode_header(uint8_t* out, uint8_t code, uint16_t payload_len) {
  out[Header::kCode] = code;
  out[Header::kStatus] = 1;
  wire::put_be16(out + Header::kLength, payload_len);
}

namespace {

// Codes whose replies may carry status 0 as success: the transfer commands.
bool status0_succeeds(uint8_t code) {
  switch (code) {
    case 4: case 5: case 6: case 8: case 11: case 12: case 13:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_whole_reply(uint8_t code, const uint8_t* data, size_t len) {
  const wire::Reader r{data, len};
  return r.holds(0, kHeaderSize) && r.u8(Header::kCode) == code && r.be16(Header::kLength) == len - kHeaderSize;
}

Result judge_reply(uint8_t code, const uint8_t* data, size_t len) {
  if (!is_whole_reply(code, data, len)) return kMalformed;
  switch (wire::Reader{data, len}.u8(Header::kStatus)) {
    case 1:
      return kOk;
    case 0:
      return status0_succeeds(code) ? kOk : kMalformed;
    case 251:
      return kStatus251;
    case 252:
    case 255:
      return kStatus252;
    case 253:
      return kTimeout;
    case 254:
      return kStatus254;
    default:
      return kMalformed;
  }
}

Result open_connection(uint32_t addr, const Timing& timing, int* fd) {
  const uint32_t budget = timing.connect_budget_ms();
  const uint32_t start = platform::tick_ms();
  for (;;) {
    platform::TcpSocket sock = platform::TcpSocket::open_nonblocking();
    if (!sock.valid()) return kSocketError;
    platform::ConnectStart started = platform::tcp_connect_start(sock.handle(), addr, kDevicePort);
    if (started == platform::ConnectStart::kError) return kSocketError;
    bool refused = false;
    while (started == platform::ConnectStart::kPending && !refused) {
      const uint32_t spent = platform::tick_diff(platform::tick_ms(), start);
      const uint32_t wait = spent >= budget ? 0 : (budget - spent < kConnectPollMs ? budget - spent : kConnectPollMs);
      switch (platform::tcp_connect_poll(sock.handle(), wait)) {
        case platform::ConnectPoll::kConnected:
          started = platform::ConnectStart::kDone;
          continue;
        case platform::ConnectPoll::kError:
          return kSocketError;
        case platform::ConnectPoll::kFailed:
          // A refusal is treated like a slow device: try again until the budget is spent.
          refused = true;
          break;
        case platform::ConnectPoll::kNotYet:
          break;
      }
      if (platform::tick_diff(platform::tick_ms(), start) >= budget) return kTimeout;
      if (!timing.proceed(kConnectProgressCode, 0, 0)) return kCancelled;
    }
    if (!refused) {
      if (!platform::tcp_set_blocking(sock.handle())) return kSocketError;
      *fd = sock.release();
      return kOk;
    }
    sock.reset();
    // Pause before the next attempt, asking the progress procedure as a pending connect would.
    const uint32_t pause_start = platform::tick_ms();
    while (platform::tick_diff(platform::tick_ms(), pause_start) < kReconnectPauseMs) {
      if (platform::tick_diff(platform::tick_ms(), start) >= budget) return kTimeout;
      platform::sleep_ms(kConnectPollMs);
      if (!timing.proceed(kConnectProgressCode, 0, 0)) return kCancelled;
    }
  }
}

Result await(const Stream& st, Ready what, uint32_t wait_ms, const Timing& timing, uint32_t progress_code,
             uint32_t* empty) {
  for (;;) {
    const int r = what == Ready::kReadable ? platform::tcp_wait_readable(st.fd, wait_ms)
                                           : platform::tcp_wait_writable(st.fd, wait_ms);
    if (r < 0) return kSocketError;
    if (r > 0) return kOk;
    if (!timing.proceed(progress_code, 0, 0)) return kCancelled;
    if (*empty >= timing.retry_count()) return kTimeout;
    ++*empty;
  }
}

Result check_idle(Stream& st) {
  switch (platform::tcp_pending(st.fd)) {
    case 0:
      return kOk;
    case 1:
      st.in_step = false;
      return kMalformed;  // a frame nobody asked for: what follows cannot be trusted
    default:
      st.in_step = false;
      return kSocketError;
  }
}

Result send_all(Stream& st, const uint8_t* data, size_t len, const Timing& timing, uint32_t progress_code) {
  uint32_t empty = 0;
  while (len > 0) {
    // A device that stops reading: bounded like a reply that does not come.
    if (const Result r = await(st, Ready::kWritable, timing.wait_ms(), timing, progress_code, &empty); r != kOk)
      return r;
    const long n = platform::tcp_send_some(st.fd, data, len);
    if (n < 0) return kSocketError;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return kOk;
}

Result frame_exchange(uint8_t code, Stream& st, const uint8_t* request, size_t len, uint8_t* reply, size_t cap,
                   const Timing& timing, size_t* got) {
  *got = 0;
  const uint32_t progress_code = kCommandProgressBit | code;
  st.in_step = false;
  if (const Result r = send_all(st, request, len, timing, progress_code); r != kOk) return r;
  uint32_t empty = 0;
  if (const Result r = await(st, Ready::kReadable, timing.wait_ms(), timing, progress_code, &empty); r != kOk)
    return r;
  std::memset(reply, 0, cap);
  const long n = platform::tcp_recv(st.fd, reply, cap);
  if (n < 0) return kSocketError;
  *got = static_cast<size_t>(n);
  // A reply that is not one whole frame (cut, run together with another,
  // for another command) leaves the rest of the stream unknown.
  st.in_step = is_whole_reply(code, reply, *got);
  return judge_reply(code, reply, *got);
}

SessionStream::SessionStream(Session& s) : s_(s) {
  st_.fd = s.socket;
  status_ = check_idle(st_);
}

SessionStream::~SessionStream() {
  if (!st_.in_step && s_.socket == st_.fd) close_channel(s_);
}

bool uses_plain_password(uint32_t app_id) { return (app_id & ~0xFFu) == 0x80004000u; }

bool login_response(uint32_t app_id, const char* password, const uint8_t challenge[kChallengeSize],
                    uint8_t out[kResponseSize], bool* plain) {
  const size_t n = std::strlen(password);
  std::memset(out, 0, kResponseSize);
  *plain = uses_plain_password(app_id);
  if (*plain) {
    std::memcpy(out, password, n);
    return true;
  }
  uint8_t material[kMaxPassword + kChallengeSize];
  const WipeOnExit wipe_material(material, sizeof material);
  std::memcpy(material, password, n);
  std::memcpy(material + n, challenge, kChallengeSize);
  return md5(material, n + kChallengeSize, out);
}

namespace {

// The entries exist only around each connect, exchange and close.
Result bracketed_exchange(Session& s, uint8_t code, const uint8_t* request, size_t len, uint8_t* reply, size_t cap,
                       size_t* got) {
  const reach::TemporaryEntries bracket(*s.record);
  Stream st;
  st.fd = s.socket;
  return frame_exchange(code, st, request, len, reply, cap, s.timing, got);
}

Result login(Session& s, const char* password) {
  // Without digests the response could only be wrong: find out before connecting.
  if (!uses_plain_password(s.record->app_id) && !md5_works()) return kNoDigest;
  // A second login replaces the channel: the old socket must not leak.
  if (s.socket != -1) close_channel(s);
  int fd = -1;
  Result r;
  {
    const reach::TemporaryEntries bracket(*s.record);
    r = open_connection(s.record->device_ip, s.timing, &fd);
  }
  if (r != kOk) return r;
  s.socket = fd;

  uint8_t frame[kHeaderSize + kResponseSize];
  const WipeOnExit wipe_frame(frame, sizeof frame);  // the response, or the password itself
  uint8_t reply[kHeaderSize + kChallengeSize];
  size_t got = 0;
  encode_header(frame, kChallengeCommand, 0);
  r = bracketed_exchange(s, kChallengeCommand, frame, kHeaderSize, reply, sizeof reply, &got);
  if (r != kOk) {
    close_channel(s);
    return r;
  }
  uint8_t challenge[kChallengeSize];
  // A reply without the challenge's bytes gives zeros for them.
  wire::Reader{reply, got}.copy(kHeaderSize, challenge, kChallengeSize);

  encode_header(frame, kLoginCommand, kResponseSize);
  bool plain = false;
  if (!login_response(s.record->app_id, password, challenge, frame + kHeaderSize, &plain)) {
    close_channel(s);
    return kNoDigest;
  }
  r = bracketed_exchange(s, kLoginCommand, frame, sizeof frame, reply, kHeaderSize, &got);
  if (r != kOk) {
    close_channel(s);
    return r;
  }
  std::memset(s.password, 0, sizeof s.password);
  std::memcpy(s.password, password, std::strlen(password));
  std::memcpy(s.challenge, challenge, kChallengeSize);
  s.plain_password = plain;
  return kOk;
}

}  // namespace
}  // namespace tarnix::channel

extern "C" {

DSC_EXPORT int32_t DSC_CALL dsc_Login(int32_t session, const char* password) {
  using namespace tarnix;
  if (password == nullptr) return DSC_EINVAL;
  const bool fits = strnlen(password, channel::kMaxPassword + 1) <= channel::kMaxPassword;
  return with_session(session, Needs::kSession, fits, [&](SessionUse& s) {
    // A new channel under an export that is using the old one would take its
    // place mid-exchange: refused while one runs.
    if (!sole_use(s)) return kBusy;
    return channel::login(*s, password);
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_Logout(int32_t session) {
  using namespace tarnix;
  return with_session(session, Needs::kChannel, true, [&](SessionUse& s) {
    if (!sole_use(s)) {
      // An export (the one this was called from, or one in another thread)
      // still uses the channel: it ends at its next wait and the channel is
      // closed then.
      close_channel_later(s);
      return kOk;
    }
    close_channel(*s);
    return kOk;
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_Detach(int32_t session) {
  using namespace tarnix;
  return guarded(Column::kStandard, [&] { return detach_session(session); });
}

}  // extern "C"
