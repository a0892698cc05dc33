// tarnix-hostile's modes, seen from a raw client of its session channel: what a library test relies on when
// it switches them on.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "hostile/hostile_process.h"
#include "lab/devsim_peer.h"

namespace {

using devsim_peer::Bytes;
using devsim_peer::Frame;
using devsim_peer::TcpClient;
using Clock = std::chrono::steady_clock;

constexpr const char* kIp = "127.0.0.2";

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Runs body with a client connected to a device that serves every connection in the one mode named, for
// three seeds (each draws its own number of frames answered first).
template <class Body>
void ForSeeds(const std::vector<std::string>& mode_options, Body body) {
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<std::string> extra = {"--mode-share", "100"};
    extra.insert(extra.end(), mode_options.begin(), mode_options.end());
    Hostile device(kIp, seed, -1, extra);
    ASSERT_TRUE(device.ready());
    TcpClient client(kIp);
    ASSERT_TRUE(client.connected());
    body(client);
  }
}

bool WholeReplyTo(const Bytes& reply, uint8_t code) {
  return reply.size() >= 4 && reply[0] == code && reply[1] == 1 && reply.size() == 4u + (reply[2] << 8 | reply[3]);
}

// The reply to a command that times out arrives while the next command waits, under the same code and as a
// success: what a client must not take for the next command's reply.
TEST(HostileModes, LateReplyArrivesDuringTheNextCommandsWait) {
  constexpr int kLateMs = 400;
  ForSeeds({"--modes", "late", "--late-ms", std::to_string(kLateMs)}, [](const TcpClient& client) {
    // At most two replies come at once.
    Clock::time_point timed_out_at;
    int on_time = 0;
    for (;; ++on_time) {
      ASSERT_LE(on_time, 2);
      auto sent = Clock::now();
      ASSERT_TRUE(client.Send(Frame(16, Bytes(40, 'n'))));
      auto reply = client.ReadFrame(kLateMs / 4);
      if (!reply) {
        timed_out_at = sent;
        break;
      }
      EXPECT_TRUE(WholeReplyTo(*reply, 16));
    }
    ASSERT_TRUE(client.Send(Frame(16, Bytes(40, 'm'))));
    auto stale = client.ReadFrame(2 * kLateMs);
    ASSERT_TRUE(stale);
    EXPECT_TRUE(WholeReplyTo(*stale, 16));
    EXPECT_GE(ElapsedMs(timed_out_at), kLateMs - 20);
  });
}

// After the frames it answers, one reply comes a byte at a time, each within the pause, and keeps coming.
TEST(HostileModes, DripSendsAByteAtATimeForAsLongAsTheClientStays) {
  constexpr int kDripMs = 20;
  ForSeeds({"--modes", "drip", "--drip-ms", std::to_string(kDripMs)}, [](const TcpClient& client) {
    Bytes got;
    int reads = 0;
    for (int frames = 0; reads <= 2; ++frames) {
      ASSERT_LE(frames, 3) << "no drip after the frames it answers";
      ASSERT_TRUE(client.Send(Frame(13)));
      got.clear();
      reads = 0;
      auto start = Clock::now();
      while (ElapsedMs(start) < 200) {
        Bytes part = client.ReadOnce(50);
        got.insert(got.end(), part.begin(), part.end());
        reads += !part.empty();
      }
      if (reads == 1) {
        EXPECT_TRUE(WholeReplyTo(got, 13));
      }
    }
    // A log download announcing 1 MiB, its bytes one per pause.
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), (Bytes{13, 1, 0, 4, 0, 0x10, 0, 0}));
    EXPECT_LE(got.size(), 250u / kDripMs + 2);
    auto start = Clock::now();
    size_t later = 0;
    while (ElapsedMs(start) < 300) later += client.ReadOnce(50).size();
    EXPECT_GE(later, 300u / kDripMs / 3);
    EXPECT_LE(later, 350u / kDripMs + 2);
  });
}

// After the frames it answers, nothing is read: a client's sends back up after a bounded amount.
TEST(HostileModes, NoReadLetsTheClientsSendsBackUp) {
  ForSeeds({"--modes", "noread"}, [](const TcpClient& client) {
    int answered = 0;
    while (client.Exchange(Frame(16, Bytes(40, 'n')), 200)) ++answered;
    EXPECT_LE(answered, 3);
    const Bytes frame = Frame(16, Bytes(4000, 'q'));
    size_t queued = 0;
    auto start = Clock::now();
    while (ElapsedMs(start) < 2000) {
      ssize_t n = send(client.fd(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) break;
      queued += static_cast<size_t>(n);
    }
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_LT(queued, 16u << 20);
    EXPECT_FALSE(client.Closed(100)) << "the device keeps the connection";
  });
}

}  // namespace
