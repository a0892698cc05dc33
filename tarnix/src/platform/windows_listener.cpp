// Windows backend of the listener sockets: plain handles the caller keeps.
#include <winsock2.h>

#include <climits>

#include "platform/platform.h"
#include "platform/windows_socket.h"

namespace tarnix::platform {

int udp_listen(uint32_t addr, uint16_t port) {
  const int fd = open_socket(SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) return -1;
  const SOCKET s = handle_to_socket(fd);
  // A port in use is refused even when its owner allowed address reuse.
  BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in sin = make_sockaddr(addr, port);
  // Non-blocking for good: every receive here is a look without waiting.
  if (::bind(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0 || !set_nonblocking(fd, true)) {
    closesocket(s);
    return -1;
  }
  return fd;
}

int udp_readable_now(int fd) { return fd < 0 ? -1 : wait_socket(fd, SocketWait::kRead, 0); }

ListenRecv udp_recv_now(int fd, uint8_t* buf, size_t cap, size_t* len) {
  const int n = ::recv(handle_to_socket(fd), reinterpret_cast<char*>(buf), static_cast<int>(cap < INT_MAX ? cap : INT_MAX), 0);
  if (n != SOCKET_ERROR) {
    *len = static_cast<size_t>(n);
    return ListenRecv::kOk;
  }
  switch (WSAGetLastError()) {
    case WSAEWOULDBLOCK:
      return ListenRecv::kNothing;
    case WSAEMSGSIZE:  // consumed; its real length is not told
      *len = cap + 1;
      return ListenRecv::kTooLarge;
    default:
      return ListenRecv::kError;
  }
}

void udp_close(int fd) {
  if (fd >= 0) closesocket(handle_to_socket(fd));
}

}  // namespace tarnix::platform
