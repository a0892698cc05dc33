// What the Windows backend's files share about sockets: the int handles the
// layer above keeps and the Winsock sockets behind them. Included only by
// windows*.cpp.
#pragma once

#include <winsock2.h>

#include <cstdint>

namespace tarnix::platform {

// -1 for INVALID_SOCKET, and for a handle too large for an int, which is
// closed: see windows.cpp.
int socket_to_handle(SOCKET s);
SOCKET handle_to_socket(int fd);
// An IPv4 socket that programs started later do not inherit; -1 on failure.
int open_socket(int type, int protocol);
bool set_nonblocking(int fd, bool on);
sockaddr_in make_sockaddr(uint32_t addr, uint16_t port);

enum class SocketWait { kRead, kWrite };
// 1 ready (or failed: the next call says which), 0 not within timeout_ms, -1
// when the handle cannot be waited on.
int wait_socket(int fd, SocketWait what, uint32_t timeout_ms);

}  // namespace tarnix::platform
