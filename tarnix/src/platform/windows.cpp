// Windows backend of the platform layer: Winsock 2, select, the IP Helper
// address table, the system tick and the C runtime's file descriptors.
//
// Socket handles above this layer are ints (the session table keeps them so).
// A SOCKET is a kernel handle value: a multiple of 4 drawn from a per-process
// table far smaller than 2^31, so in practice it always fits. One that would
// not is closed at once and reported as a failure, so that no handle is ever
// truncated into another one; INVALID_SOCKET maps to -1.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/windows_iphelper.h"
#include "platform/windows_socket.h"

// Not in every SDK's headers; its value is fixed by the system.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace tarnix::platform {
namespace {

// Windows Sockets for the life of the module: in the DLL the constructor runs
// at process attach and the destructor at detach, as the runtime calls them
// from the DLL's entry point; linked statically, around main.
struct Winsock {
  bool started = false;
  Winsock() {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Winsock() {
    if (started) WSACleanup();
  }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
};
const Winsock winsock;

}  // namespace

int socket_to_handle(SOCKET s) {
  if (s == INVALID_SOCKET) return -1;
  if (s > static_cast<SOCKET>(INT_MAX)) {
    closesocket(s);
    return -1;
  }
  return static_cast<int>(s);
}

SOCKET handle_to_socket(int fd) { return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd); }

int open_socket(int type, int protocol) {
  // Not inherited by programs the caller starts, as SOCK_CLOEXEC on Linux.
  SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    s = ::socket(AF_INET, type, protocol);
    if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  if (s != INVALID_SOCKET && type == SOCK_DGRAM) {
    // Windows reports an ICMP port-unreachable as a reset on the next receive
    // of a UDP socket; the datagram model has no use for it (Linux clears it).
    BOOL report = FALSE;
    DWORD out = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &out, nullptr, nullptr);
  }
  return socket_to_handle(s);
}

bool set_nonblocking(int fd, bool on) {
  u_long mode = on ? 1 : 0;
  return ioctlsocket(handle_to_socket(fd), FIONBIO, &mode) == 0;
}

namespace {

constexpr int kReady = 1;   // in the set asked for
constexpr int kInError = 2;  // in the error set: a failed connect attempt

timeval timeout_of(uint32_t ms) { return timeval{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000L}; }

// One socket's readiness after at most timeout_ms: kReady and kInError bits,
// 0 after the time-out, -1 when select fails.
int select_one(SOCKET s, SocketWait what, uint32_t timeout_ms) {
  fd_set set, errors;
  FD_ZERO(&set);
  FD_ZERO(&errors);
  FD_SET(s, &set);
  FD_SET(s, &errors);
  timeval tv = timeout_of(timeout_ms);
  const int r = ::select(0, what == SocketWait::kRead ? &set : nullptr, what == SocketWait::kWrite ? &set : nullptr,
                         &errors, &tv);
  if (r == SOCKET_ERROR) return -1;
  return (FD_ISSET(s, &set) ? kReady : 0) | (FD_ISSET(s, &errors) ? kInError : 0);
}

}  // namespace

// A failed connect shows only in the error set; a closed or reset connection
// is readable and writable, the next call tells what happened.
int wait_socket(int fd, SocketWait what, uint32_t timeout_ms) {
  const int r = select_one(handle_to_socket(fd), what, timeout_ms);
  return r < 0 ? -1 : r != 0 ? 1 : 0;
}

uint32_t tick_ms() { return GetTickCount(); }

void sleep_ms(uint32_t ms) { Sleep(ms); }

void wipe(void* data, size_t len) { SecureZeroMemory(data, len); }

std::vector<uint32_t> local_ipv4_addresses() {
  std::vector<InterfaceAddress> found;
  bool loopback_up = false;
  const std::unique_ptr<uint8_t[]> buffer = read_ip_table(GetIpAddrTable, FALSE);
  if (!buffer) return {};
  const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.get());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPADDRROW& row = table->table[i];
    if ((row.wType & (MIB_IPADDR_DISCONNECTED | MIB_IPADDR_DELETED)) != 0 || row.dwAddr == 0) continue;
    if ((ntohl(row.dwAddr) >> 24) == 127) {
      loopback_up = true;
      continue;
    }
    found.push_back({row.dwIndex, row.dwAddr});
  }
  return order_local_addresses(std::move(found), loopback_up);
}

UdpSocket UdpSocket::open() { return UdpSocket(open_socket(SOCK_DGRAM, IPPROTO_UDP)); }

void UdpSocket::close() {
  if (fd_ >= 0) closesocket(handle_to_socket(fd_));
  fd_ = -1;
}

bool UdpSocket::set_broadcast() {
  BOOL on = TRUE;
  return setsockopt(handle_to_socket(fd_), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) ==
         0;
}

sockaddr_in make_sockaddr(uint32_t addr, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = addr;
  sin.sin_port = htons(port);
  return sin;
}

bool UdpSocket::bind(uint32_t addr, uint16_t port) {
  sockaddr_in sin = make_sockaddr(addr, port);
  return ::bind(handle_to_socket(fd_), reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0;
}

bool UdpSocket::send_to(uint32_t addr, uint16_t port, const uint8_t* data, size_t len) {
  if (len > INT_MAX) return false;
  sockaddr_in sin = make_sockaddr(addr, port);
  const int n = ::sendto(handle_to_socket(fd_), reinterpret_cast<const char*>(data), static_cast<int>(len), 0,
                         reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
  return n == static_cast<int>(len);
}

RecvStatus UdpSocket::recv_from(uint8_t* buf, size_t cap, size_t* len, uint32_t* from_addr, uint16_t* from_port) {
  sockaddr_in sin{};
  int sl = sizeof sin;
  const int n = ::recvfrom(handle_to_socket(fd_), reinterpret_cast<char*>(buf), static_cast<int>(std::min<size_t>(cap, INT_MAX)),
                           0, reinterpret_cast<sockaddr*>(&sin), &sl);
  if (n == SOCKET_ERROR) {
    // The datagram is consumed; Winsock does not tell its real length, only
    // that it was longer than the buffer.
    if (WSAGetLastError() != WSAEMSGSIZE) return RecvStatus::kError;
    *len = cap + 1;
    *from_addr = sin.sin_addr.s_addr;
    *from_port = ntohs(sin.sin_port);
    return RecvStatus::kTooLarge;
  }
  *len = static_cast<size_t>(n);
  *from_addr = sin.sin_addr.s_addr;
  *from_port = ntohs(sin.sin_port);
  return RecvStatus::kOk;
}

int first_readable(std::span<const UdpSocket* const> sockets, uint32_t timeout_ms) {
  const size_t n = std::min(sockets.size(), kMaxLocalAddresses);
  if (n == 0) {
    // select refuses empty sets; waiting on nothing is a plain wait.
    sleep_ms(timeout_ms);
    return -1;
  }
  fd_set set;
  FD_ZERO(&set);
  for (size_t i = 0; i < n; ++i) FD_SET(handle_to_socket(sockets[i]->handle()), &set);
  timeval tv = timeout_of(timeout_ms);
  const int r = ::select(0, &set, nullptr, nullptr, &tv);
  if (r == SOCKET_ERROR) return -2;
  if (r == 0) return -1;
  for (size_t i = 0; i < n; ++i) {
    if (FD_ISSET(handle_to_socket(sockets[i]->handle()), &set)) return static_cast<int>(i);
  }
  return -1;
}

int tcp_open_nonblocking() {
  const int fd = open_socket(SOCK_STREAM, IPPROTO_TCP);
  if (fd >= 0 && !set_nonblocking(fd, true)) {
    tcp_close(fd);
    return -1;
  }
  return fd;
}

ConnectStart tcp_connect_start(int fd, uint32_t addr, uint16_t port) {
  sockaddr_in sin = make_sockaddr(addr, port);
  if (::connect(handle_to_socket(fd), reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0)
    return ConnectStart::kDone;
  const int err = WSAGetLastError();
  return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS ? ConnectStart::kPending : ConnectStart::kError;
}

ConnectPoll tcp_connect_poll(int fd, uint32_t timeout_ms) {
  const SOCKET s = handle_to_socket(fd);
  const int r = select_one(s, SocketWait::kWrite, timeout_ms);
  if (r < 0) return ConnectPoll::kError;
  if (r == 0) return ConnectPoll::kNotYet;
  // Winsock reports a failed attempt in the error set, not as writable.
  if ((r & kInError) != 0) return ConnectPoll::kFailed;
  int err = 0;
  int len = sizeof err;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return ConnectPoll::kError;
  return err == 0 ? ConnectPoll::kConnected : ConnectPoll::kFailed;
}

bool tcp_set_blocking(int fd) { return set_nonblocking(fd, false); }

long tcp_send_some(int fd, const uint8_t* data, size_t len) {
  // Winsock has no per-call "don't wait": the socket is non-blocking for this
  // one send. One session's channel carries one command at a time, so no
  // other call on it can see the switch.
  if (!set_nonblocking(fd, true)) return -1;
  const int n = ::send(handle_to_socket(fd), reinterpret_cast<const char*>(data),
                       static_cast<int>(std::min<size_t>(len, INT_MAX)), 0);
  const int err = n == SOCKET_ERROR ? WSAGetLastError() : 0;
  if (!set_nonblocking(fd, false)) return -1;
  if (n == SOCKET_ERROR) return err == WSAEWOULDBLOCK ? 0 : -1;
  return n;
}

int tcp_wait_readable(int fd, uint32_t timeout_ms) { return wait_socket(fd, SocketWait::kRead, timeout_ms); }

int tcp_pending(int fd) {
  if (wait_socket(fd, SocketWait::kRead, 0) == 0) return 0;
  // Readable: a peek does not block.
  char b;
  const int n = ::recv(handle_to_socket(fd), &b, 1, MSG_PEEK);
  if (n > 0) return 1;
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
  return -1;
}

long tcp_recv(int fd, uint8_t* buf, size_t cap) {
  const int n =
      ::recv(handle_to_socket(fd), reinterpret_cast<char*>(buf), static_cast<int>(std::min<size_t>(cap, INT_MAX)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void tcp_close(int fd) {
  if (fd >= 0) closesocket(handle_to_socket(fd));
}

int tcp_wait_writable(int fd, uint32_t timeout_ms) { return wait_socket(fd, SocketWait::kWrite, timeout_ms); }

void tcp_flush(int fd) {
  // Switching Nagle's algorithm off pushes the pending segment; back on, later sends coalesce again.
  BOOL on = TRUE, off = FALSE;
  const SOCKET s = handle_to_socket(fd);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&off), sizeof off);
}

// Files go through the C runtime's descriptors, which fit the int the class
// keeps; opened read-only in binary mode.
ReadFile::~ReadFile() {
  if (fd_ >= 0) _close(fd_);
}

bool ReadFile::open(const char* path) {
  const int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return false;
  struct _stat64 st{};
  // Only files on disk: a console, a printer port or a pipe is refused.
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG || h == INVALID_HANDLE_VALUE ||
      GetFileType(h) != FILE_TYPE_DISK) {
    _close(fd);
    return false;
  }
  buffer_.reset(new (std::nothrow) uint8_t[kBufferSize]);
  if (!buffer_) {
    _close(fd);
    return false;
  }
  if (fd_ >= 0) _close(fd_);
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  buffered_ = taken_ = 0;
  return true;
}

bool ReadFile::seek(uint64_t offset) {
  buffered_ = taken_ = 0;
  return fd_ >= 0 && offset <= static_cast<uint64_t>(LLONG_MAX) &&
         _lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) == static_cast<__int64>(offset);
}

bool ReadFile::fill() {
  const int got = _read(fd_, buffer_.get(), static_cast<unsigned>(kBufferSize));
  if (got <= 0) return false;
  buffered_ = static_cast<size_t>(got);
  taken_ = 0;
  return true;
}

}  // namespace tarnix::platform
