/*
 * Builds and checks the frames of the configuration-bank read and write commands, runs them over a
 * session's stream, and provides the exported configuration, log and bank transfer entry points.
 * Each export goes through with_session, which checks the session and the arguments before the
 * body runs. The body brackets its work with reach::TemporaryEntries, opens a
 * channel::SessionStream and hands the stream to bank::read, bank::write or the transfer module.
 * bank::read and bank::write clear the stream's in_step flag first and set it again only once the
 * exchange ends in a known state. A failure therefore leaves the flag false, and the stream's
 * destructor then closes the channel.
 */
#include "bank.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "channel.h"
#include "guard.h"
#include "layout.h"
#include "platform/platform.h"
#include "reach.h"
#include "result.h"
#include "transfer.h"
#include "wire.h"

namespace tarnix::bank {

void encode_read(uint8_t out[kReadRequestSize], const uint8_t bank[4], const uint8_t offset[4],
                 const uint8_t length[4]) {
  // The header's length field counts only the bytes after the header, so it is the request size
  // less the header size.
  channel::encode_header(out, kRead, kReadRequestSize - channel::kHeaderSize);
  std::memcpy(out + layout::BankReadRequest::kBank, bank, 4);
  std::memcpy(out + layout::BankReadRequest::kOffset, offset, 4);
  std::memcpy(out + layout::BankReadRequest::kLength, length, 4);
}

void encode_write(uint8_t out[kWriteRequestSize], uint32_t length, const uint8_t bank[4]) {
  channel::encode_header(out, kWrite, kWriteRequestSize - channel::kHeaderSize);
  // The length always goes big-endian, while the bank bytes are copied as the caller laid them
  // out, so the export decides the bank field's byte order.
  wire::put_be32(out + layout::BankWriteRequest::kLength, length);
  std::memcpy(out + layout::BankWriteRequest::kBank, bank, 4);
}

Result judge_read_reply(const uint8_t* data, size_t len, uint32_t* size) {
  // Status 0 is this reply's success; the size in bytes 4-7 must be there.
  using Header = layout::FrameHeader;
  const wire::Reader r{data, len};
  // A read reply must be between kLeast and kReadReplyMost bytes long, name kRead, announce
  // exactly the bytes after the header, and carry status 0. Unlike channel::judge_reply, no other
  // status maps to a result of its own.
  if (len < layout::BankReadReply::kLeast || len > kReadReplyMost || r.u8(Header::kCode) != kRead ||
      r.be16(Header::kLength) != len - Header::kSize || r.u8(Header::kStatus) != 0)
    return kMalformed;
  *size = r.be32(layout::BankReadReply::kAnnounced);
  return kOk;
}

Result judge_write_reply(const uint8_t* data, size_t len) {
  using Header = layout::FrameHeader;
  const wire::Reader r{data, len};
  // A write reply must be a bare header with a zero length field and status 1; any payload or any
  // other status gives kMalformed.
  if (len != Header::kSize || r.u8(Header::kCode) != kWrite || r.be16(Header::kLength) != 0 ||
      r.u8(Header::kStatus) != 1)
    return kMalformed;
  return kOk;
}

Result read(channel::Stream& st, const Timing& timing, const uint8_t request[kReadRequestSize],
         const ReadTarget& target) {
  // Taken before the request goes out, so the data transfer's bound counts from the start of the
  // whole exchange.
  const uint32_t begin = platform::tick_ms();
  const uint32_t code = transfer::kProgressBit | kRead;
  // Cleared first, so every early return leaves the stream marked out of step.
  st.in_step = false;
  if (const Result r = channel::send_all(st, request, kReadRequestSize, timing, code); r != kOk) return r;
  // The empty-wait count runs over the reply and the data.
  uint32_t empty = 0;
  if (const Result r = channel::await(st, channel::Ready::kReadable, timing.wait_ms(), timing, code, &empty);
      r != kOk)
    return r;
  uint8_t reply[kReadReplyMost] = {};
  // One receive takes at most kReadReplyMost bytes; anything beyond that stays in the socket.
  const long n = platform::tcp_recv(st.fd, reply, sizeof reply);
  uint32_t size = 0;
  if (n < 0 || judge_read_reply(reply, static_cast<size_t>(n), &size) != kOk) return kMalformed;
  // An announced size of 0 ends the exchange with no data phase and leaves *target.size untouched.
  if (size == 0) {
    st.in_step = true;
    return kOk;
  }
  if (target.size != nullptr) *target.size = size;

  // Bytes beyond what the target holds are read and dropped, so the channel
  // stays in step; a trickle is cut off at the transfer bound.
  const transfer::Incoming data{target.data, std::min(size, target.capacity), size, target.data_wait_ms, begin, 0,
                                kMalformed};
  if (const Result r = transfer::receive_data(st, timing, data, &empty); r != kOk) return r;
  st.in_step = true;
  return kOk;
}

Result write(channel::Stream& st, const Timing& timing, const uint8_t request[kWriteRequestSize], const uint8_t* data,
          uint32_t length) {
  const uint32_t code = transfer::kProgressBit | kWrite;
  st.in_step = false;
  if (const Result r = channel::send_all(st, request, kWriteRequestSize, timing, code); r != kOk) return r;
  // The data follows the request with no reply in between; a length of 0 sends nothing here.
  if (const Result r = channel::send_all(st, data, length, timing, code); r != kOk) return r;
  platform::tcp_flush(st.fd);
  uint32_t empty = 0;
  // Summed in 64 bits and capped at kLongestWaitMs, so a wait_ms near the uint32 limit cannot wrap
  // to a short wait; for example, wait_ms 5000 gives 6000 unless the cap is lower.
  const uint32_t wait_ms = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{kWriteWaitExtraMs} + timing.wait_ms(),
                                                                    kLongestWaitMs));
  if (const Result r = channel::await(st, channel::Ready::kReadable, wait_ms, timing, code, &empty); r != kOk)
    return r;
  uint8_t reply[channel::kHeaderSize] = {};
  const long n = platform::tcp_recv(st.fd, reply, sizeof reply);
  if (n < 0) return kMalformed;
  // in_step follows the frame's shape alone, so a whole frame with a wrong status keeps the
  // channel open while the call still returns kMalformed.
  st.in_step = channel::is_whole_reply(kWrite, reply, static_cast<size_t>(n));
  return judge_write_reply(reply, static_cast<size_t>(n));
}

}  // namespace tarnix::bank

// ---- Exports ------------------------------------------------------------------

namespace {

using namespace tarnix;

// Session and pointer (-5), then the channel (-12).
template <typename Body>
int32_t checked(int32_t session, bool args_ok, Body&& body) {
  return with_session(session, Needs::kChannelAfterArguments, args_ok, std::forward<Body>(body));
}

int32_t config_upload(int32_t session, const void* data, int32_t length, transfer::Code code) {
  // A negative length would read far beyond the caller's data.
  return checked(session, data != nullptr && length > 0, [&](SessionUse& s) {
    transfer::MemorySource source(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
    // Declared before the stream, so it is destroyed after it: the stream's destructor, which may
    // close the channel, still runs with the entries in place.
    const reach::TemporaryEntries bracket(*s->record);
    channel::SessionStream stream(*s);
    if (stream.status() != kOk) return stream.status();
    return transfer::upload(code, *stream, source, static_cast<uint32_t>(length), s->timing, transfer::kConfigStyle);
  });
}

int32_t receive(int32_t session, void* buffer, uint32_t capacity, uint32_t* total, bool total_ok, transfer::Code code) {
  // total_ok lets the configuration download pass no total, while the log download refuses a null
  // one.
  return checked(session, buffer != nullptr && capacity > 0 && total_ok, [&](SessionUse& s) {
    const reach::TemporaryEntries bracket(*s->record);
    channel::SessionStream stream(*s);
    if (stream.status() != kOk) return stream.status();
    return transfer::download(code, *stream, static_cast<uint8_t*>(buffer), capacity, s->timing, total);
  });
}

// The bank exports report in their own column.
template <typename Body>
int32_t bank_checked(int32_t session, bool args_ok, Body&& body) {
  return with_session(session, Needs::kChannelAfterArguments, args_ok, std::forward<Body>(body), Column::kBank);
}

// The short form of the bank field: the bank's low byte, then three zeros.
void short_bank(int32_t bank, uint8_t out[4]) { wire::put_le32(out, static_cast<uint8_t>(bank)); }

// Uses the same entry bracket and idle check as the other exports; if an unasked frame is waiting,
// the stream's status is returned and nothing is sent.
Result bank_read(Session& s, const uint8_t request[bank::kReadRequestSize], const bank::ReadTarget& target) {
  const reach::TemporaryEntries bracket(*s.record);
  channel::SessionStream stream(s);
  if (stream.status() != kOk) return stream.status();
  return bank::read(*stream, s.timing, request, target);
}

Result bank_write(Session& s, const uint8_t request[bank::kWriteRequestSize], const void* data, uint32_t length) {
  const reach::TemporaryEntries bracket(*s.record);
  channel::SessionStream stream(s);
  if (stream.status() != kOk) return stream.status();
  return bank::write(*stream, s.timing, request, static_cast<const uint8_t*>(data), length);
}

}  // namespace

extern "C" {

DSC_EXPORT int32_t DSC_CALL dsc_UpgradeAPConfig(int32_t session, const void* data, int32_t length) {
  return config_upload(session, data, length, transfer::kConfigUpload);
}
DSC_EXPORT int32_t DSC_CALL dsc_UpgradeAPConfig_NoErase(int32_t session, const void* data, int32_t length) {
  return config_upload(session, data, length, transfer::kConfigUploadNoErase);
}
DSC_EXPORT int32_t DSC_CALL dsc_RecvAPConfig(int32_t session, void* buffer, uint32_t capacity) {
  return receive(session, buffer, capacity, nullptr, true, transfer::kConfigDownload);
}
DSC_EXPORT int32_t DSC_CALL dsc_RecvLog(int32_t session, void* buffer, uint32_t capacity, uint32_t* total) {
  return receive(session, buffer, capacity, total, total != nullptr, transfer::kLogDownload);
}

DSC_EXPORT int32_t DSC_CALL dsc_RecvAPConfigBank(int32_t session, int32_t bank, uint32_t offset, void* buffer,
                                                 uint32_t length) {
  return bank_checked(session, buffer != nullptr, [&](SessionUse& s) {
    // Summed in 64 bits, so that a large offset cannot wrap past the limit.
    if (uint64_t{offset} + length > bank::kBankSize) return kBeyondBankLimit;
    uint8_t fields[3][4];
    short_bank(bank, fields[0]);
    wire::put_le32(fields[1], offset);
    // In this request only the length goes big-endian; bank and offset are little-endian, and the
    // bank field keeps only the bank's low byte.
    wire::put_be32(fields[2], length);
    uint8_t request[bank::kReadRequestSize];
    bank::encode_read(request, fields[0], fields[1], fields[2]);
    // At most length bytes are kept, the data phase waits half the usual wait, and the announced
    // size is not reported back.
    return bank_read(*s, request, {static_cast<uint8_t*>(buffer), length, s->timing.wait_ms() / 2, nullptr});
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_RecvAPConfig_Bank(int32_t session, uint32_t bank, uint32_t offset, uint32_t length,
                                                  APCONFIGBANKINFO* out) {
  return bank_checked(session, out != nullptr, [&](SessionUse& s) {
    // Cleared first, so out->size stays 0 and out->data stays zeroed when the reply announces no
    // data.
    std::memset(out, 0, sizeof *out);
    uint8_t fields[3][4];
    // All three fields go little-endian, and the full 32-bit bank is sent rather than the short
    // form.
    wire::put_le32(fields[0], bank);
    wire::put_le32(fields[1], offset);
    wire::put_le32(fields[2], length);
    uint8_t request[bank::kReadRequestSize];
    bank::encode_read(request, fields[0], fields[1], fields[2]);
    // At most sizeof out->data bytes are kept; any further bytes the device announces are read and
    // dropped, while out->size records the announced count.
    return bank_read(*s, request, {out->data, sizeof out->data, s->timing.wait_ms(), &out->size});
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_UpgradeAPConfigBank(int32_t session, int32_t bank, const void* data, uint32_t length) {
  return bank_checked(session, data != nullptr, [&](SessionUse& s) {
    // A length of 0 is accepted here and sends the request with no data bytes after it.
    if (length > bank::kBankSize) return kBeyondBankLimit;
    uint8_t field[4];
    short_bank(bank, field);
    uint8_t request[bank::kWriteRequestSize];
    bank::encode_write(request, length, field);
    return bank_write(*s, request, data, length);
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_UpgradeAPConfig_Bank(int32_t session, uint32_t length, uint32_t bank,
                                                     const void* data) {
  return bank_checked(session, data != nullptr, [&](SessionUse& s) {
    // Refused before the entries are added: nothing to add or remove for a call that sends nothing.
    if (length == 0 || length > bank::kBankSize) return kMalformed;
    uint8_t field[4];
    // The full 32-bit bank is sent little-endian, where dsc_UpgradeAPConfigBank sends only its low
    // byte.
    wire::put_le32(field, bank);
    uint8_t request[bank::kWriteRequestSize];
    bank::encode_write(request, length, field);
    return bank_write(*s, request, data, length);
  });
}

}  // extern "C"
