// Linux backend of the platform layer: POSIX sockets, poll, getifaddrs and the
// monotonic clock.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/backend.h"
#include "platform/platform.h"

namespace tarnix::platform {

// CLOCK_MONOTONIC does not move when the wall clock is set. Example: 5000 s and 250000000 ns give
// 5000250 ms before truncation.
uint32_t tick_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Truncation to 32 bits is the point: callers only take wrap-safe differences.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void sleep_ms(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time still left back into ts, so after a signal the loop sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void wipe(void* data, size_t len) { explicit_bzero(data, len); }

std::vector<uint32_t> local_ipv4_addresses() {
  std::vector<InterfaceAddress> found;
  bool loopback_up = false;
  ifaddrs* list = nullptr;
  // A failed listing yields an empty result, without even the loopback fallback.
  if (getifaddrs(&list) != 0) return {};
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs gives one entry per address, so an interface with several IPv4 addresses
    // contributes several entries; non-IPv4 and address-less entries are skipped.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0) continue;
    // Loopback is only noted: it takes part solely as the fallback when no other address is found.
    if ((it->ifa_flags & IFF_LOOPBACK) != 0) {
      loopback_up = true;
      continue;
    }
    sockaddr_in sin{};
    std::memcpy(&sin, it->ifa_addr, sizeof sin);
    found.push_back({if_nametoindex(it->ifa_name), sin.sin_addr.s_addr});
  }
  freeifaddrs(list);
  return order_local_addresses(std::move(found), loopback_up);
}

UdpSocket UdpSocket::open() { return UdpSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)); }

void UdpSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool UdpSocket::set_broadcast() {
  int on = 1;
  // Without SO_BROADCAST the kernel refuses sends to a broadcast address.
  return setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

static sockaddr_in make_sockaddr(uint32_t addr, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = addr;
  sin.sin_port = htons(port);
  return sin;
}

bool UdpSocket::bind(uint32_t addr, uint16_t port) {
  sockaddr_in sin = make_sockaddr(addr, port);
  return ::bind(fd_, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0;
}

bool UdpSocket::send_to(uint32_t addr, uint16_t port, const uint8_t* data, size_t len) {
  sockaddr_in sin = make_sockaddr(addr, port);
  ssize_t n;
  do {
    n = ::sendto(fd_, data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
  } while (n < 0 && errno == EINTR);
  // A datagram goes out whole or not at all, so any other count is failure.
  return n == static_cast<ssize_t>(len);
}

RecvStatus UdpSocket::recv_from(uint8_t* buf, size_t cap, size_t* len, uint32_t* from_addr, uint16_t* from_port) {
  sockaddr_in sin{};
  socklen_t sl = sizeof sin;
  ssize_t n;
  do {
    // MSG_TRUNC makes the kernel report the datagram's real length.
    n = ::recvfrom(fd_, buf, cap, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sin), &sl);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return RecvStatus::kError;
  *len = static_cast<size_t>(n);
  *from_addr = sin.sin_addr.s_addr;
  *from_port = ntohs(sin.sin_port);
  // With MSG_TRUNC n may exceed cap: a 600-byte datagram received with cap 512 leaves 512 bytes in
  // buf, sets *len to 600 and reports kTooLarge.
  return static_cast<size_t>(n) > cap ? RecvStatus::kTooLarge : RecvStatus::kOk;
}

int first_readable(std::span<const UdpSocket* const> sockets, uint32_t timeout_ms) {
  pollfd fds[kMaxLocalAddresses];
  const size_t n = std::min(sockets.size(), kMaxLocalAddresses);
  for (size_t i = 0; i < n; ++i) fds[i] = pollfd{sockets[i]->handle(), POLLIN, 0};
  const uint32_t start = tick_ms();
  for (;;) {
    // The wait left is recomputed on each pass, so a signal does not stretch the total: a 1000 ms
    // timeout interrupted at 300 ms polls again for 700.
    const uint32_t spent = tick_diff(tick_ms(), start);
    const int wait = spent >= timeout_ms ? 0 : static_cast<int>(timeout_ms - spent);
    const int r = ::poll(fds, static_cast<nfds_t>(n), wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -2;
    if (r == 0) return -1;
    for (size_t i = 0; i < n; ++i) {
      // Sockets are checked in the given order, so the lowest-indexed readable socket wins unless
      // an earlier one reports an invalid descriptor.
      if ((fds[i].revents & POLLNVAL) != 0) return -2;
      if ((fds[i].revents & POLLIN) != 0) return static_cast<int>(i);
    }
    // Only a pending socket error (an ICMP report): clear it, as the datagram
    // model has no use for it, and report nothing readable.
    for (size_t i = 0; i < n; ++i) {
      if ((fds[i].revents & POLLERR) != 0) {
        int err = 0;
        socklen_t el = sizeof err;
        // Reading SO_ERROR clears the pending error, so the next poll does not wake again for it.
        getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &err, &el);
      }
    }
    return -1;
  }
}

int tcp_open_nonblocking() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP); }

ConnectStart tcp_connect_start(int fd, uint32_t addr, uint16_t port) {
  sockaddr_in sin = make_sockaddr(addr, port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0) return ConnectStart::kDone;
  // An interrupted non-blocking connect still proceeds in the background, so EINTR counts as
  // pending like EINPROGRESS.
  return errno == EINPROGRESS || errno == EINTR ? ConnectStart::kPending : ConnectStart::kError;
}

ConnectPoll tcp_connect_poll(int fd, uint32_t timeout_ms) {
  pollfd p{fd, POLLOUT, 0};
  const int r = ::poll(&p, 1, static_cast<int>(timeout_ms));
  if (r < 0) return errno == EINTR ? ConnectPoll::kNotYet : ConnectPoll::kError;
  if (r == 0) return ConnectPoll::kNotYet;
  if ((p.revents & POLLNVAL) != 0) return ConnectPoll::kError;
  int err = 0;
  socklen_t len = sizeof err;
  // Writability only says the attempt ended; SO_ERROR tells a connection apart from a refusal or
  // an unreachable host.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return ConnectPoll::kError;
  return err == 0 ? ConnectPoll::kConnected : ConnectPoll::kFailed;
}

bool tcp_set_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

long tcp_send_some(int fd, const uint8_t* data, size_t len) {
  ssize_t n;
  do {
    // MSG_DONTWAIT keeps this send non-blocking even after tcp_set_blocking, and MSG_NOSIGNAL
    // turns a vanished peer into an error instead of SIGPIPE.
    n = ::send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return static_cast<long>(n);
}

namespace {

// 1 when the socket is ready for these events, 0 after the time-out, -1 on failure.
int wait_ready(int fd, short events, uint32_t timeout_ms) {
  pollfd p{fd, events, 0};
  // poll takes an int: a longer wait would turn negative, which means forever.
  const int wait = static_cast<int>(std::min<uint32_t>(timeout_ms, INT32_MAX));
  int r;
  do {
    r = ::poll(&p, 1, wait);
  } while (r < 0 && errno == EINTR);
  // POLLERR and POLLHUP count as ready so the following call reports the failure; only an invalid
  // descriptor fails the wait.
  if (r < 0 || (p.revents & POLLNVAL) != 0) return -1;
  return r > 0 ? 1 : 0;
}

}  // namespace

// A closed or failed connection is readable: the receive tells what happened.
int tcp_wait_readable(int fd, uint32_t timeout_ms) { return wait_ready(fd, POLLIN, timeout_ms); }

int tcp_pending(int fd) {
  // A zero-time poll comes first: POLLIN is set for data, end of stream or error alike, and the
  // peek below tells them apart.
  if (wait_ready(fd, POLLIN, 0) == 0) return 0;
  uint8_t b;
  ssize_t n;
  do {
    // Peeking one byte leaves it for tcp_recv, and MSG_DONTWAIT keeps the call from blocking on a
    // blocking socket.
    n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return 1;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  // Zero bytes means the peer closed, which is reported as -1 like a receive error.
  return -1;
}

long tcp_recv(int fd, uint8_t* buf, size_t cap) {
  ssize_t n;
  do {
    n = ::recv(fd, buf, cap, 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

void tcp_close(int fd) {
  if (fd >= 0) ::close(fd);
}

// A failed connection reads as writable: the send reports the failure.
int tcp_wait_writable(int fd, uint32_t timeout_ms) { return wait_ready(fd, POLLOUT, timeout_ms); }

void tcp_flush(int fd) {
  // Switching Nagle's algorithm off pushes the pending segment; back on, later sends coalesce again.
  int on = 1, off = 0;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReadFile::open(const char* path) {
  // Non-blocking, so that a FIFO without a writer cannot hold the open; the
  // type is judged on the open descriptor, then reads block as usual.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  const int flags = fcntl(fd, F_GETFL);
  // Blocking mode comes back before any read; when a check fails, the new descriptor is closed and
  // any earlier file stays open.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  buffer_.reset(new (std::nothrow) uint8_t[kBufferSize]);
  if (!buffer_) {
    ::close(fd);
    return false;
  }
  // The earlier file is closed only once the new one is fully set up.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  buffered_ = taken_ = 0;
  return true;
}

bool ReadFile::seek(uint64_t offset) {
  // Buffered bytes belong to the old position, so they are dropped and the next read refills from
  // the new offset.
  buffered_ = taken_ = 0;
  return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool ReadFile::fill() {
  ssize_t got;
  do {
    got = ::read(fd_, buffer_.get(), kBufferSize);
  } while (got < 0 && errno == EINTR);
  // End of file (0) and a read error (-1) both return false, so read() cannot tell them apart.
  if (got <= 0) return false;
  buffered_ = static_cast<size_t>(got);
  taken_ = 0;
  return true;
}

}  // namespace tarnix::platform
