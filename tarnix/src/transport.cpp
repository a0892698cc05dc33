/*
 * Builds request headers and runs request/reply exchanges over a set of UDP sockets, one per local
 * address. open binds each socket on the local port series. send copies a datagram out of every
 * socket, and poll takes one waiting datagram into a cleared buffer. exchange sends the request
 * and calls wait_reply, which polls until a datagram passes is_reply_to or its wait runs out;
 * exchange then resends, up to the retry count.
 */
#include "transport.h"

#include <algorithm>
#include <cstring>

#include "layout.h"
#include "result.h"
#include "wire.h"

namespace tarnix::transport {

void encode_header(uint8_t* out, uint8_t code, uint16_t total_length) {
  out[kOffCode] = code;
  out[kOffStatus] = 0;
  wire::put_be16(out + kOffLength, total_length);
  wire::put_be32(out + kOffZero, 0);
}

void encode_identity(uint8_t* out, const DSINFO& device) {
  wire::put_raw(out + layout::Identity::kAppId, device.app_id);
  wire::put_raw(out + layout::Identity::kModel, device.model);
  std::memcpy(out + layout::Identity::kMac, device.mac, sizeof device.mac);
}

void encode_query_header(uint8_t* out, uint8_t code, uint16_t total_length, const DSINFO& device) {
  encode_header(out, code, total_length);
  encode_identity(out + kHeaderSize, device);
}

bool is_reply_to(const uint8_t* data, size_t len, uint8_t code) {
  // A short reply is judged on zeros where its bytes are missing.
  const wire::Reader r{data, len};
  // Example: a request of code 0x0B is accepted only as 0x8B with status 0; the length field at
  // bytes 2-3 is not checked.
  return r.u8(kOffCode) == static_cast<uint8_t>(code | kReplyBit) && r.u8(kOffStatus) == 0 && r.be32(kOffZero) == 0;
}

Result SocketSet::open(std::span<const uint32_t> addresses) {
  close();
  int k = 0;  // not reset between addresses: each starts where the last one ended
  for (uint32_t addr : addresses) {
    platform::UdpSocket s = platform::UdpSocket::open();
    if (!s.valid() || !s.set_broadcast()) {
      close();
      return kSocketError;
    }
    // Example: if the first address needed k = 2 (port 21508), the next address tries 21508 first
    // and never goes back to 13316.
    bool bound = s.bind(addr, local_port(k));
    // Stops after k = 12, port 62468. A socket still unbound is destroyed and its address left
    // out, so the set can end up empty while open still returns kOk.
    while (!bound && k < kLocalPortSteps) {
      ++k;
      bound = s.bind(addr, local_port(k));
    }
    if (bound) entries_.push_back({std::move(s), addr, local_port(k)});
    // The cap also keeps the fixed SocketList arrays of poll and wait_readable from overflowing.
    if (entries_.size() == platform::kMaxLocalAddresses) break;
  }
  return kOk;
}

void SocketSet::close() { entries_.clear(); }

Result SocketSet::send(uint32_t dest, const uint8_t* data, size_t len) {
  bool any = false;
  // send_to is evaluated before ||, so every socket sends even after one has succeeded.
  for (Entry& e : entries_) any = e.socket.send_to(dest, kDevicePort, data, len) || any;
  return any ? kOk : kSocketError;
}

namespace {
struct SocketList {
  const platform::UdpSocket* items[platform::kMaxLocalAddresses];
  size_t count = 0;
};
}  // namespace

Result SocketSet::poll(uint8_t* buf, size_t cap, Received* out) {
  *out = Received{};
  SocketList list;
  for (const Entry& e : entries_) list.items[list.count++] = &e.socket;
  // A timeout of 0 makes this a non-blocking look. -2 means failure, any other negative means
  // nothing waiting, and any other value indexes entries_.
  const int ready = platform::first_readable({list.items, list.count}, 0);
  if (ready == -2) return kSocketError;
  if (ready < 0) return kOk;

  Entry& e = entries_[static_cast<size_t>(ready)];
  uint8_t datagram[kLargestReply];
  // Example: cap 100 receives up to 2048 bytes and keeps 100; cap 3000 receives up to 3000; cap
  // 8000 stops at the 4120-byte datagram array.
  const size_t limit = cap > kReceiveLimit ? std::min(cap, sizeof datagram) : kReceiveLimit;
  size_t len = 0;
  uint32_t from = 0;
  uint16_t from_port = 0;
  const platform::RecvStatus st = e.socket.recv_from(datagram, limit, &len, &from, &from_port);
  if (st == platform::RecvStatus::kError) return kSocketError;
  out->local_addr = e.local_addr;
  if (st == platform::RecvStatus::kTooLarge) return kOk;

  std::memset(buf, 0, cap);
  const size_t kept = len < cap ? len : cap;
  std::memcpy(buf, datagram, kept);
  out->length = kept;
  out->from_addr = from;
  out->from_port = from_port;
  return kOk;
}

void SocketSet::wait_readable(uint32_t timeout_ms) const {
  SocketList list;
  for (const Entry& e : entries_) list.items[list.count++] = &e.socket;
  // A failure here shows up again in the next poll, which reports it.
  platform::first_readable({list.items, list.count}, timeout_ms);
}

Result wait_reply(SocketSet& set, uint8_t code, uint8_t* buf, size_t cap, const Timing& timing, Received* out) {
  const uint32_t start = platform::tick_ms();
  const uint32_t timeout = timing.wait_ms();
  // The body runs at least once, so even a zero wait polls once. Datagrams that are not the
  // awaited reply are dropped and the wait goes on.
  do {
    if (!timing.proceed(code, 0, 0)) return kCancelled;
    if (set.poll(buf, cap, out) != kOk) return kSocketError;
    if (out->length == 0) {
      // Instead of a blind sleep, wake the moment a datagram arrives.
      set.wait_readable(kEmptyPollWaitMs);
    } else if (is_reply_to(buf, out->length, code)) {
      return kOk;
    }
  } while (platform::tick_diff(platform::tick_ms(), start) <= timeout);
  return kTimeout;
}

Result exchange(uint8_t code, SocketSet& set, uint32_t dest, const uint8_t* request, size_t request_len, uint8_t* buf,
             size_t cap, const Timing& timing, Received* out) {
  int attempts = 0;
  for (;;) {
    if (set.send(dest, request, request_len) != kOk) return kSocketError;
    const Result r = wait_reply(set, code, buf, cap, timing, out);
    if (r != kTimeout) return r;
    // At least one send always happens: retries 0 or 1 give one send, retries 3 give three.
    if (++attempts >= timing.retries) return kTimeout;
  }
}

}  // namespace tarnix::transport
