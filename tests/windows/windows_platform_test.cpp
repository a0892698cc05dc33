// The Windows backend of the platform layer on loopback: sockets, waits,
// listener, files, tick and MD5 through CNG.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "md5.h"
#include "md5_vectors.h"
#include "platform/platform.h"
#include "platform/windows_socket.h"

namespace platform = tarnix::platform;

namespace {

// Loopback in network byte order, the form in which the platform calls take and report addresses,
// so it compares directly with what they return.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// A Winsock socket of the test's own, closed at the end of the test.
class RawSocket {
 public:
  // A socket straight from Winsock, used to make ports and peers outside the platform layer;
  // copying is deleted so no second object holds the same socket.
  RawSocket(int type, int protocol) : s_(::socket(AF_INET, type, protocol)) {}
  ~RawSocket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  SOCKET get() const { return s_; }
  // Binds to 127.0.0.1 on a free port and returns the port.
  uint16_t bind_any_port() {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = kLoopback;
    // Port 0 lets the system choose a free port; a failed bind returns 0, which callers check as
    // failure.
    if (::bind(s_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return 0;
    int len = sizeof sin;
    // getsockname writes the bound address back into sin, and the port the system picked is read
    // from it.
    getsockname(s_, reinterpret_cast<sockaddr*>(&sin), &len);
    return ntohs(sin.sin_port);
  }

 private:
  SOCKET s_;
};

// Two lower-case hex digits per byte, so {0x0a, 0xff} gives "0aff", the form the digest vectors
// are written in.
std::string Hex(const uint8_t* d, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

// tick_diff takes the later tick first; the 30 ms floor allows for tick granularity, and the 10 s
// ceiling catches a difference that comes out wrapped.
TEST(WindowsPlatform, TickAdvancesWithSleep) {
  const uint32_t start = platform::tick_ms();
  platform::sleep_ms(50);
  const uint32_t spent = platform::tick_diff(platform::tick_ms(), start);
  EXPECT_GE(spent, 30u);
  EXPECT_LT(spent, 10000u);
}

TEST(WindowsPlatform, LocalAddressesExcludeLoopbackUnlessAlone) {
  const std::vector<uint32_t> addrs = platform::local_ipv4_addresses();
  ASSERT_FALSE(addrs.empty());
  EXPECT_LE(addrs.size(), platform::kMaxLocalAddresses);
  if (addrs.size() > 1 || addrs[0] != kLoopback) {
    for (uint32_t a : addrs) EXPECT_NE(ntohl(a) >> 24, 127u);
  }
}

TEST(WindowsPlatform, Md5GivesTheRfc1321Digests) {
  EXPECT_TRUE(tarnix::md5_works());
  for (const Md5Vector& c : kMd5Vectors) {
    uint8_t out[tarnix::kMd5Size];
    // Each text is hashed over strlen bytes and compared as hex; the vector's text is attached to
    // any failure.
    ASSERT_TRUE(tarnix::md5(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text), out)) << c.text;
    EXPECT_EQ(Hex(out, sizeof out), c.digest) << c.text;
  }
}

// Both sockets bind to loopback on port 0, and each port is read back so the test can address b
// and recognise a as the sender.
TEST(WindowsPlatform, UdpDatagramsOnLoopbackWithTruncationAndReadiness) {
  platform::UdpSocket a = platform::UdpSocket::open();
  platform::UdpSocket b = platform::UdpSocket::open();
  ASSERT_TRUE(a.valid() && b.valid());
  ASSERT_TRUE(a.bind(kLoopback, 0));
  ASSERT_TRUE(b.bind(kLoopback, 0));
  sockaddr_in sin{};
  int len = sizeof sin;
  // The platform handle is cast straight to a Winsock SOCKET to reach the socket underneath.
  ASSERT_EQ(getsockname(static_cast<SOCKET>(b.handle()), reinterpret_cast<sockaddr*>(&sin), &len), 0);
  const uint16_t bport = ntohs(sin.sin_port);
  len = sizeof sin;
  ASSERT_EQ(getsockname(static_cast<SOCKET>(a.handle()), reinterpret_cast<sockaddr*>(&sin), &len), 0);
  const uint16_t aport = ntohs(sin.sin_port);

  const platform::UdpSocket* both[] = {&a, &b};
  // With nothing sent, a zero timeout returns -1 at once, while the 100 ms wait must really wait,
  // at least 60 ms by tick, before it reports -1.
  EXPECT_EQ(platform::first_readable(both, 0), -1);
  const uint32_t start = platform::tick_ms();
  EXPECT_EQ(platform::first_readable(both, 100), -1);
  EXPECT_GE(platform::tick_diff(platform::tick_ms(), start), 60u);

  const uint8_t msg[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(a.send_to(kLoopback, bport, msg, sizeof msg));
  // first_readable returns the position in the array, so 1 means b.
  EXPECT_EQ(platform::first_readable(both, 5000), 1);
  uint8_t buf[16];
  size_t got = 0;
  uint32_t from = 0;
  uint16_t from_port = 0;
  ASSERT_EQ(b.recv_from(buf, sizeof buf, &got, &from, &from_port), platform::RecvStatus::kOk);
  EXPECT_EQ(got, sizeof msg);
  EXPECT_EQ(std::memcmp(buf, msg, sizeof msg), 0);
  EXPECT_EQ(from, kLoopback);
  EXPECT_EQ(from_port, aport);

  // Longer than the buffer: consumed and reported, the next one is whole.
  ASSERT_TRUE(a.send_to(kLoopback, bport, msg, sizeof msg));
  ASSERT_TRUE(a.send_to(kLoopback, bport, msg, 3));
  ASSERT_EQ(platform::first_readable(both, 5000), 1);
  // Eight bytes into a 4-byte buffer: got reports more than the 4 that fit, and the 3-byte
  // datagram that follows proves the long one was dropped.
  EXPECT_EQ(b.recv_from(buf, 4, &got, &from, &from_port), platform::RecvStatus::kTooLarge);
  EXPECT_GT(got, 4u);
  ASSERT_EQ(platform::first_readable(both, 5000), 1);
  ASSERT_EQ(b.recv_from(buf, sizeof buf, &got, &from, &from_port), platform::RecvStatus::kOk);
  EXPECT_EQ(got, 3u);

  // A datagram to a port nobody holds leaves no reset for the next receive.
  RawSocket gone(SOCK_DGRAM, IPPROTO_UDP);
  // The port is bound and then closed, so no one holds it when b sends to it.
  const uint16_t dead_port = gone.bind_any_port();
  closesocket(gone.get());
  // On Windows, an ICMP port-unreachable reply can surface on b's next receive as a reset; here
  // the 2-byte datagram from a must still arrive as kOk.
  ASSERT_TRUE(b.send_to(kLoopback, dead_port, msg, sizeof msg));
  ASSERT_TRUE(a.send_to(kLoopback, bport, msg, 2));
  ASSERT_EQ(platform::first_readable(both, 5000), 1);
  EXPECT_EQ(b.recv_from(buf, sizeof buf, &got, &from, &from_port), platform::RecvStatus::kOk);
  EXPECT_EQ(got, 2u);

  // The move leaves a invalid, and the moved-to socket still works for set_broadcast.
  platform::UdpSocket moved = std::move(a);
  EXPECT_FALSE(a.valid());
  EXPECT_TRUE(moved.valid());
  EXPECT_TRUE(moved.set_broadcast());
}

TEST(WindowsPlatform, TcpConnectSendReceiveAndClose) {
  RawSocket server(SOCK_STREAM, IPPROTO_TCP);
  const uint16_t port = server.bind_any_port();
  ASSERT_NE(port, 0);
  ASSERT_EQ(listen(server.get(), 1), 0);

  const int fd = platform::tcp_open_nonblocking();
  ASSERT_GE(fd, 0);
  // A connect that completes at once skips polling; kPending is polled up to 50 times with 100 ms
  // each, about 5 s, until it leaves kNotYet.
  platform::ConnectStart start = platform::tcp_connect_start(fd, kLoopback, port);
  ASSERT_NE(start, platform::ConnectStart::kError);
  if (start == platform::ConnectStart::kPending) {
    platform::ConnectPoll poll = platform::ConnectPoll::kNotYet;
    for (int i = 0; i < 50 && poll == platform::ConnectPoll::kNotYet; ++i) poll = platform::tcp_connect_poll(fd, 100);
    ASSERT_EQ(poll, platform::ConnectPoll::kConnected);
  }
  ASSERT_TRUE(platform::tcp_set_blocking(fd));
  const SOCKET peer = accept(server.get(), nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);

  // Nothing has been sent to fd yet, so pending is 0 and a 50 ms readable wait times out with 0,
  // while a writable wait returns 1.
  EXPECT_EQ(platform::tcp_pending(fd), 0);
  EXPECT_EQ(platform::tcp_wait_readable(fd, 50), 0);
  EXPECT_EQ(platform::tcp_wait_writable(fd, 1000), 1);
  const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(platform::tcp_send_some(fd, hello, sizeof hello), 5);
  platform::tcp_flush(fd);
  char in[8] = {};
  EXPECT_EQ(recv(peer, in, sizeof in, 0), 5);
  EXPECT_EQ(std::memcmp(in, hello, 5), 0);

  EXPECT_EQ(send(peer, "abc", 3, 0), 3);
  EXPECT_EQ(platform::tcp_wait_readable(fd, 5000), 1);
  // Pending is 1 while the peer's 3 bytes wait, and tcp_recv returns all 3 into the 8-byte buffer.
  EXPECT_EQ(platform::tcp_pending(fd), 1);
  uint8_t buf[8];
  EXPECT_EQ(platform::tcp_recv(fd, buf, sizeof buf), 3);
  // The socket stays blocking after the one non-blocking send.
  EXPECT_EQ(platform::tcp_pending(fd), 0);

  // Once the peer closes, the socket reads as readable, pending reports -1, and tcp_recv returns 0
  // for end of stream.
  closesocket(peer);
  EXPECT_EQ(platform::tcp_wait_readable(fd, 5000), 1);
  EXPECT_EQ(platform::tcp_pending(fd), -1);
  EXPECT_EQ(platform::tcp_recv(fd, buf, sizeof buf), 0);
  platform::tcp_close(fd);
}

TEST(WindowsPlatform, TcpConnectToAClosedPortFails) {
  RawSocket gone(SOCK_STREAM, IPPROTO_TCP);
  const uint16_t port = gone.bind_any_port();
  ASSERT_NE(port, 0);
  closesocket(gone.get());
  const int fd = platform::tcp_open_nonblocking();
  ASSERT_GE(fd, 0);
  // The port was just released, so either the start fails at once with kError or polling for up to
  // 100 × 100 ms ends in kFailed; fd is closed either way.
  platform::ConnectStart start = platform::tcp_connect_start(fd, kLoopback, port);
  if (start == platform::ConnectStart::kPending) {
    platform::ConnectPoll poll = platform::ConnectPoll::kNotYet;
    for (int i = 0; i < 100 && poll == platform::ConnectPoll::kNotYet; ++i) poll = platform::tcp_connect_poll(fd, 100);
    EXPECT_EQ(poll, platform::ConnectPoll::kFailed);
  } else {
    EXPECT_EQ(start, platform::ConnectStart::kError);
  }
  platform::tcp_close(fd);
}

TEST(WindowsPlatform, ListenerRefusesAPortInUseAndReceivesWithoutWaiting) {
  const int fd = platform::udp_listen(kLoopback, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sin{};
  int len = sizeof sin;
  ASSERT_EQ(getsockname(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&sin), &len), 0);
  const uint16_t port = ntohs(sin.sin_port);
  // A second listener on a port already in use gets -1.
  EXPECT_EQ(platform::udp_listen(kLoopback, port), -1);

  uint8_t buf[8];
  size_t got = 0;
  // Both checks return at once: 0 for nothing readable and kNothing from the receive.
  EXPECT_EQ(platform::udp_readable_now(fd), 0);
  EXPECT_EQ(platform::udp_recv_now(fd, buf, sizeof buf, &got), platform::ListenRecv::kNothing);

  platform::UdpSocket tx = platform::UdpSocket::open();
  ASSERT_TRUE(tx.valid());
  // Twelve bytes do not fit the 8-byte buffer, so the first receive is kTooLarge; the 4-byte
  // datagram after it arrives whole.
  const uint8_t big[12] = {'K', 'R', 'V', 'N'};
  ASSERT_TRUE(tx.send_to(kLoopback, port, big, sizeof big));
  ASSERT_TRUE(tx.send_to(kLoopback, port, big, 4));
  // udp_readable_now never waits, so the test polls every 10 ms for up to 5 s.
  for (int i = 0; i < 500 && platform::udp_readable_now(fd) == 0; ++i) platform::sleep_ms(10);
  EXPECT_EQ(platform::udp_recv_now(fd, buf, sizeof buf, &got), platform::ListenRecv::kTooLarge);
  for (int i = 0; i < 500 && platform::udp_readable_now(fd) == 0; ++i) platform::sleep_ms(10);
  EXPECT_EQ(platform::udp_recv_now(fd, buf, sizeof buf, &got), platform::ListenRecv::kOk);
  EXPECT_EQ(got, 4u);
  platform::udp_close(fd);
  // A handle of -1 reads as -1, an error, rather than 0.
  EXPECT_EQ(platform::udp_readable_now(-1), -1);
}

TEST(WindowsPlatform, ReadFileReadsRegularFilesOnly) {
  char dir[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof dir, dir), 0u);
  char path[MAX_PATH];
  ASSERT_NE(GetTempFileNameA(dir, "tnx", 0, path), 0u);
  std::vector<uint8_t> data(200000);
  // The pattern fills a file of 200000 bytes, large enough that read must return the whole file
  // through one call.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  FILE* f = std::fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  std::fclose(f);

  {
    platform::ReadFile file;
    ASSERT_TRUE(file.open(path));
    EXPECT_EQ(file.size(), data.size());
    std::vector<uint8_t> back(data.size() + 10);
    // Asked for 10 bytes more than the file holds, read returns the 200000 it found.
    EXPECT_EQ(file.read(back.data(), back.size()), data.size());
    back.resize(data.size());
    EXPECT_EQ(back, data);
    // After seeking to 99999, the next 3 bytes must match data[99999..100001].
    ASSERT_TRUE(file.seek(99999));
    uint8_t b[3];
    ASSERT_EQ(file.read(b, 3), 3u);
    EXPECT_EQ(std::memcmp(b, data.data() + 99999, 3), 0);
  }
  DeleteFileA(path);

  // A directory, the NUL and CON devices, and the deleted file must each fail to open.
  const char* refused[] = {dir, "NUL", "CON", path /* gone now */};
  for (const char* p : refused) {
    platform::ReadFile file;
    EXPECT_FALSE(file.open(p)) << p;
  }
}

TEST(WindowsPlatform, SocketHandlesFitTheIntOrAreRefused) {
  EXPECT_EQ(platform::socket_to_handle(INVALID_SOCKET), -1);
  EXPECT_EQ(platform::handle_to_socket(-1), INVALID_SOCKET);
  // A handle beyond an int is never truncated into another one.
  EXPECT_EQ(platform::socket_to_handle(static_cast<SOCKET>(1) << 33), -1);
  // 1 << 33 cut to 32 bits would be 0, and INT_MAX + 4 does not fit an int; both must give -1.
  EXPECT_EQ(platform::socket_to_handle(static_cast<SOCKET>(INT_MAX) + 4), -1);
  const int fd = platform::tcp_open_nonblocking();
  ASSERT_GE(fd, 0);
  // A real socket maps to its int handle and back to the same value.
  EXPECT_EQ(platform::socket_to_handle(platform::handle_to_socket(fd)), fd);
  platform::tcp_close(fd);
}

TEST(WindowsPlatform, WipeZeroes) {
  uint8_t secret[32];
  std::memset(secret, 0xa5, sizeof secret);
  // Every byte of a 0xa5-filled buffer must read 0 afterwards.
  platform::wipe(secret, sizeof secret);
  for (uint8_t b : secret) EXPECT_EQ(b, 0);
}

}  // namespace
