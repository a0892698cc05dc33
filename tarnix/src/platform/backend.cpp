// What the backends share, written once: see backend.h.
#include "platform/backend.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace tarnix::platform {

std::vector<uint32_t> order_local_addresses(std::vector<InterfaceAddress> found, bool loopback_up) {
  // Stable, so several addresses on one interface keep the order the caller found them in; only
  // the index decides between interfaces.
  std::stable_sort(found.begin(), found.end(),
                   [](const InterfaceAddress& a, const InterfaceAddress& b) { return a.index < b.index; });
  std::vector<uint32_t> out;
  for (const InterfaceAddress& e : found) {
    // Entries past kMaxLocalAddresses are dropped after sorting, so the lowest interface indexes
    // win.
    if (out.size() == kMaxLocalAddresses) break;
    out.push_back(e.addr);
  }
  if (out.empty() && loopback_up) {
    // 127.0.0.1 in network byte order, from its bytes: no byte-order header here.
    const uint8_t bytes[4] = {127, 0, 0, 1};
    uint32_t loopback;
    std::memcpy(&loopback, bytes, sizeof loopback);
    out.push_back(loopback);
  }
  return out;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // The self-check matters: close() runs first and would otherwise shut the very socket being
  // kept.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

size_t ReadFile::read(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    // Refills only once the buffer is drained; a failed fill ends the read early with the bytes
    // copied so far.
    if (taken_ == buffered_ && !fill()) break;
    const size_t take = std::min(n - done, buffered_ - taken_);
    std::memcpy(out + done, buffer_.get() + taken_, take);
    taken_ += take;
    done += take;
  }
  return done;
}

}  // namespace tarnix::platform
