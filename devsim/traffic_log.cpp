/*
 * Records a device's traffic as text lines in a log file for later reading. TrafficLog::Open()
 * must succeed before anything is written; until then, and after a failed open, Record() and
 * RecordEvent() do nothing. Record() turns a frame into lowercase hex and masks any hidden spans.
 * RecordEvent() passes a marker string in place of the hex. Both end in Write(), which adds a
 * monotonic millisecond stamp and both endpoints, then writes the whole line to the file.
 */
#include "traffic_log.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace devsim {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole seconds are scaled to nanoseconds and the sub-second part is added; int64_t holds
  // centuries of uptime, so this does not overflow in practice.
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::string FormatIpv4(uint32_t ip) {
  in_addr a{htonl(ip)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool TrafficLog::Open(const std::string& path, std::string* error) {
  // O_TRUNC starts each run with an empty file, and O_APPEND places every write at the current end
  // of the file.
  fd_ = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
  if (!fd_) *error = "cannot open log " + path + ": " + std::strerror(errno);
  return static_cast<bool>(fd_);
}

void TrafficLog::Record(std::string_view device, bool rx, uint32_t peer_ip, uint16_t peer_port, uint32_t local_ip,
                        uint16_t local_port, std::span<const uint8_t> bytes, std::span<const FrameSpan> hidden) {
  if (!fd_) return;
  // Each byte becomes two characters, high nibble first; for example, 0x3c gives "3c".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  if (!show_secrets_) {
    for (const FrameSpan& span : hidden) {
      // Spans are clamped to the frame. With 8 bytes and a span {6, 10}, first is 6 and end is 8,
      // so hex characters 12 to 15 become 'x'. A span starting past the end masks nothing.
      size_t first = std::min(span.first, bytes.size());
      size_t end = first + std::min(span.size, bytes.size() - first);
      std::fill(hex.begin() + static_cast<ptrdiff_t>(2 * first), hex.begin() + static_cast<ptrdiff_t>(2 * end), 'x');
    }
  }
  Write(device, rx, peer_ip, peer_port, local_ip, local_port, bytes.size(), bytes.empty() ? "-" : hex);
}

void TrafficLog::RecordEvent(std::string_view device, bool rx, uint32_t peer_ip, uint16_t peer_port,
                             uint32_t local_ip, uint16_t local_port, std::string_view marker, size_t length) {
  Write(device, rx, peer_ip, peer_port, local_ip, local_port, length, marker);
}

void TrafficLog::Write(std::string_view device, bool rx, uint32_t peer_ip, uint16_t peer_port, uint32_t local_ip,
                       uint16_t local_port, size_t length, std::string_view data) {
  if (!fd_) return;
  int64_t ns = MonotonicNs();
  char stamp[32];
  // The stamp is in milliseconds with three fractional digits; ns = 12,345,678,901 prints
  // "12345.678".
  std::snprintf(stamp, sizeof stamp, "%lld.%03lld", static_cast<long long>(ns / 1'000'000),
                static_cast<long long>(ns / 1000 % 1000));
  std::string line = std::string(stamp) + " " + std::string(device) + (rx ? " rx " : " tx ") + FormatIpv4(peer_ip) +
                     ":" + std::to_string(peer_port) + " " + FormatIpv4(local_ip) + ":" + std::to_string(local_port) +
                     " " + std::to_string(length) + " " + std::string(data) + "\n";
  std::string_view rest = line;
  // Partial writes are resumed and EINTR is retried. Any other failure, or a zero-byte write, is
  // reported on stderr, and the rest of that line is dropped.
  while (!rest.empty()) {
    ssize_t n = ::write(fd_.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "tarnix-devsim: log write failed: %s\n", std::strerror(errno));
      return;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace devsim
