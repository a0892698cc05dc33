// Socket sets, polling, waiting and the exchange, on loopback in the test's
// private network namespace, against the emulator or datagrams queued by hand.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lab/lab.h"
#include "platform/platform.h"
#include "result.h"
#include "transport.h"

namespace {

using namespace tarnix;
using transport::Received;
using transport::SocketSet;

// Exercises the transport over real UDP sockets on loopback. A SocketSet binds a socket per local
// address on the first free port of a fixed series. exchange sends a request through that socket
// and waits for an acceptable reply, resending once per attempt. wait_reply skips datagrams it
// rejects. The SocketSet tests push the set along the series by occupying ports, the Exchange
// tests run the emulator with fault fields, and the Wait tests queue exact datagrams before
// waiting. Timing carries the per-attempt time-out, the attempt count and an optional progress
// callback.
const uint32_t kLoopback = inet_addr("127.0.0.1");
const uint32_t kDeviceAddr = inet_addr("127.0.0.2");
// Comma-separated key=value fields, so any faults appended by Start must begin with a comma.
const std::string kDevice = "name=d,ip=127.0.0.2,app=0x80001234,model=0x4512,mac=02:00:5e:01:02:03";

// Differences are taken modulo 2^32: 5 - 0xFFFFFFF0 wraps to 5 + 16 = 21, so a counter that rolls
// over between two reads still yields the elapsed time.
static_assert(platform::tick_diff(5u, 0xFFFFFFF0u) == 21u, "tick differences survive the wrap");

// A plain UDP socket of the test, to occupy ports and to play stray senders.
struct TestSocket {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ~TestSocket() { close(fd); }
  bool Bind(uint32_t addr, uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = addr;
    sin.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
  }
  void Send(uint32_t addr, uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = addr;
    sin.sin_port = htons(port);
    // An ASSERT inside a void helper returns only from Send on a short send; the failure is still
    // recorded on the test.
    ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sin), sizeof sin),
              static_cast<ssize_t>(bytes.size()));
  }
};

// Occupies the first n ports of the series on addr.
std::vector<std::unique_ptr<TestSocket>> TakePorts(int n, uint32_t addr = transport::kWildcard) {
  std::vector<std::unique_ptr<TestSocket>> held;
  for (int k = 0; k < n; ++k) {
    held.push_back(std::make_unique<TestSocket>());
    // Port k of the series bound here is one the set under test must skip; EXPECT keeps the loop
    // going if a bind fails.
    EXPECT_TRUE(held.back()->Bind(addr, transport::local_port(k)));
  }
  return held;
}

std::vector<uint8_t> SearchRequest() {
  std::vector<uint8_t> r(transport::kHeaderSize);
  transport::encode_header(r.data(), 1, 8);
  return r;
}

// A reply to command 1: 0x81, status, length, zero word, then payload bytes.
std::vector<uint8_t> Reply(size_t len, uint8_t code = 0x81, uint8_t status = 0, uint32_t word = 0) {
  std::vector<uint8_t> r(len, 0x5a);
  r[0] = code;
  if (len > 1) r[1] = status;
  // The length byte is len cut to eight bits: Reply(2048) writes 0 here and Reply(3000) writes
  // 184.
  if (len > 3) r[2] = 0, r[3] = static_cast<uint8_t>(len);
  // Stores word big-endian in bytes 4 to 7, shifting by 24, 16, 8 and 0: 0x00000100 sets byte 6 to
  // 1.
  for (size_t i = 4; i < 8 && i < len; ++i) r[i] = static_cast<uint8_t>(word >> (8 * (7 - i)));
  return r;
}

Timing MakeTiming(int32_t timeout, int32_t retries) {
  Timing t;
  t.timeout = timeout;
  t.retries = retries;
  return t;
}

TEST(SocketSet, BindsTheFirstFreePortOfTheSeries) {
  const struct {
    int taken;
    uint16_t want;
  } cases[] = {{0, 13316}, {1, 17412}, {2, 21508}, {12, 62468}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    auto held = TakePorts(c.taken);
    SocketSet set;
    const uint32_t wildcard[] = {transport::kWildcard};
    ASSERT_EQ(set.open(wildcard), kOk);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.port(0), c.want);
  }
}

TEST(SocketSet, AllThirteenPortsTakenLeavesTheSetEmptyAndSendFails) {
  auto held = TakePorts(13);
  SocketSet set;
  const uint32_t wildcard[] = {transport::kWildcard};
  // open still reports kOk with no port free; the empty set surfaces only as kSocketError from
  // send and exchange.
  ASSERT_EQ(set.open(wildcard), kOk);
  EXPECT_EQ(set.size(), 0u);
  const auto req = SearchRequest();
  EXPECT_EQ(set.send(kDeviceAddr, req.data(), req.size()), kSocketError);
  uint8_t buf[24];
  Received rx;
  EXPECT_EQ(transport::exchange(1, set, kDeviceAddr, req.data(), req.size(), buf, sizeof buf, MakeTiming(50, 2), &rx),
            kSocketError);
  EXPECT_EQ(export_result(kSocketError), DSC_ESOCKET);
}

TEST(SocketSet, PortOffsetCarriesOverToTheNextAddress) {
  auto held = TakePorts(1, kLoopback);
  SocketSet set;
  const uint32_t addrs[] = {kLoopback, inet_addr("127.0.0.3")};
  ASSERT_EQ(set.open(addrs), kOk);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.port(0), 17412);
  EXPECT_EQ(set.port(1), 17412) << "the second address starts where the first succeeded";
}

class Exchange : public ::testing::Test {
 protected:
  void Start(const std::string& faults = "") {
    std::string error;
    devsim_ = lab::Devsim::Start({"--device", kDevice + faults}, "", &error);
    ASSERT_NE(devsim_, nullptr) << error;
  }
  // Opens on the wildcard, zeroes a cap-sized buffer and runs one search exchange, leaving the
  // reply in buf_ and its details in rx_.
  tarnix::Result Run(const Timing& t, size_t cap = 24) {
    const uint32_t wildcard[] = {transport::kWildcard};
    EXPECT_EQ(set_.open(wildcard), kOk);
    const auto req = SearchRequest();
    buf_.assign(cap, 0);
    return transport::exchange(1, set_, kDeviceAddr, req.data(), req.size(), buf_.data(), cap, t, &rx_);
  }
  std::unique_ptr<lab::Devsim> devsim_;
  SocketSet set_;
  std::vector<uint8_t> buf_;
  Received rx_;
};

TEST_F(Exchange, ReplyArrivesFromTheDevice) {
  Start();
  ASSERT_EQ(Run(MakeTiming(1000, 1)), kOk);
  EXPECT_EQ(rx_.length, 24u);
  EXPECT_EQ(buf_[0], 0x81);
  EXPECT_EQ(rx_.from_addr, kDeviceAddr);
  EXPECT_EQ(rx_.from_port, transport::kDevicePort);
  EXPECT_EQ(rx_.local_addr, transport::kWildcard);
}

TEST_F(Exchange, WorksThroughTheNextPortWhen13316IsTaken) {
  auto held = TakePorts(1);
  Start();
  ASSERT_EQ(Run(MakeTiming(1000, 1)), kOk);
  const auto rx = devsim_->Received();
  ASSERT_EQ(rx.size(), 1u);
  // The emulator logs the request's source port, showing the exchange used the second port of the
  // series.
  EXPECT_EQ(rx[0].peer_port, 17412);
}

TEST_F(Exchange, SilentDeviceGetsRetryCountSendsThenTimeout) {
  Start(",silent=1");
  const uint32_t t0 = platform::tick_ms();
  // Three attempts of 200 ms need at least 600 ms; the upper bound leaves room for scheduling.
  EXPECT_EQ(Run(MakeTiming(200, 3)), kTimeout);
  const uint32_t spent = platform::tick_diff(platform::tick_ms(), t0);
  EXPECT_GE(spent, 600u);
  EXPECT_LT(spent, 1200u);
  const auto rx = devsim_->WaitReceived(3, 500);
  ASSERT_EQ(rx.size(), 3u);
  for (const auto& e : rx) EXPECT_EQ(e.bytes, SearchRequest());
}

TEST_F(Exchange, RetryCountsZeroAndOneBothSendOnce) {
  Start(",silent=1");
  for (int retries : {0, 1}) {
    SCOPED_TRACE(retries);
    // One emulator serves both iterations, so the request count is measured against its running
    // log.
    const size_t before = devsim_->Received().size();
    EXPECT_EQ(Run(MakeTiming(50, retries)), kTimeout);
    EXPECT_EQ(devsim_->WaitReceived(before + 1, 500).size(), before + 1);
  }
}

TEST_F(Exchange, UnacceptableRepliesCountAsSilence) {
  // A failing status, a non-zero word at bytes 4 to 7 and a 3000-byte reply over the limit are all
  // dropped, so two attempts end in kTimeout.
  for (const char* fault : {",status=1", ",word=0x01000000", ",oversize=3000"}) {
    SCOPED_TRACE(fault);
    Start(fault);
    EXPECT_EQ(Run(MakeTiming(100, 2)), kTimeout);
    EXPECT_EQ(devsim_->WaitReceived(2, 500).size(), 2u);
    devsim_.reset();
  }
}

TEST_F(Exchange, LongReplyIsCutToTheCapacity) {
  Start(",oversize=100");
  // The reply is acceptable but longer than cap, so it is cut and rx_.length reports the 22 bytes
  // stored.
  ASSERT_EQ(Run(MakeTiming(1000, 1), 22), kOk);
  EXPECT_EQ(rx_.length, 22u);
}

TEST_F(Exchange, LateReplyToAnEarlierAttemptIsAccepted) {
  Start(",delay=150");
  // Request at 0, first wait ends at 100 ms, second request sent; the first reply lands near 150
  // ms inside the second wait and is taken, so no third request goes out.
  EXPECT_EQ(Run(MakeTiming(100, 3)), kOk);
  EXPECT_EQ(devsim_->Received().size(), 2u) << "the first reply arrived during the second wait";
}

// Waits on datagrams queued before the wait starts, so every rule is seen on
// exact bytes.
class Wait : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint32_t addrs[] = {kLoopback};
    ASSERT_EQ(set_.open(addrs), kOk);
    ASSERT_EQ(set_.size(), 1u);
  }
  void Queue(const std::vector<uint8_t>& bytes) { sender_.Send(kLoopback, set_.port(0), bytes); }
  SocketSet set_;
  TestSocket sender_;
  uint8_t buf_[24];
  Received rx_;
};

TEST_F(Wait, StrayDatagramsAreSkipped) {
  Queue(Reply(24, 0x82));                    // another command's reply
  Queue(Reply(24, 0x01));                    // a request, not a reply
  Queue(Reply(24, 0x81, 1));                 // failing status
  Queue(Reply(24, 0x81, 0, 0x00000100));     // non-zero word at 4 to 7
  Queue(std::vector<uint8_t>(3000, 0x81));   // over the receive limit
  Queue(std::vector<uint8_t>{0x81});         // one byte: its missing header reads as zeros
  auto good = Reply(24);
  good[23] = 0x77;
  Queue(good);
  // The five strays are skipped and the one-byte datagram is the first accepted; the next wait
  // takes the marked reply.
  ASSERT_EQ(transport::wait_reply(set_, 1, buf_, sizeof buf_, MakeTiming(500, 1), &rx_), kOk);
  // The one-byte datagram passes the rule on zeros, like any short reply.
  EXPECT_EQ(rx_.length, 1u);
  ASSERT_EQ(transport::wait_reply(set_, 1, buf_, sizeof buf_, MakeTiming(500, 1), &rx_), kOk);
  EXPECT_EQ(rx_.length, 24u);
  EXPECT_EQ(buf_[23], 0x77);
  EXPECT_EQ(rx_.local_addr, kLoopback);
}

TEST_F(Wait, OnlyStraysMeansTimeout) {
  Queue(Reply(24, 0x81, 2));
  // Status 2 is rejected and 2049 bytes is one over the 2048-byte limit.
  Queue(std::vector<uint8_t>(2049, 0x81));
  EXPECT_EQ(transport::wait_reply(set_, 1, buf_, sizeof buf_, MakeTiming(100, 1), &rx_), kTimeout);
}

TEST_F(Wait, DatagramOfExactlyTheLimitIsTaken) {
  // Its length byte wraps to 0, yet the datagram is taken; its 2048 bytes are cut to the 24-byte
  // buffer.
  auto big = Reply(2048);
  Queue(big);
  EXPECT_EQ(transport::wait_reply(set_, 1, buf_, sizeof buf_, MakeTiming(100, 1), &rx_), kOk);
  EXPECT_EQ(rx_.length, sizeof buf_);
}

TEST_F(Wait, ShortReplyLeavesZerosNotOldBytes) {
  std::memset(buf_, 0xaa, sizeof buf_);
  Queue(Reply(10));
  ASSERT_EQ(transport::wait_reply(set_, 1, buf_, sizeof buf_, MakeTiming(500, 1), &rx_), kOk);
  EXPECT_EQ(rx_.length, 10u);
  for (size_t i = 10; i < sizeof buf_; ++i) EXPECT_EQ(buf_[i], 0) << i;
}

TEST_F(Wait, ZeroTimeoutStillPollsOnce) {
  Queue(Reply(24));
  EXPECT_EQ(transport::wait_reply(set_, 1, buf_, sizeof buf_, MakeTiming(0, 1), &rx_), kOk);
  const uint32_t t0 = platform::tick_ms();
  // With nothing queued a zero time-out returns kTimeout at once instead of blocking.
  EXPECT_EQ(transport::wait_reply(set_, 1, buf_, sizeof buf_, MakeTiming(0, 1), &rx_), kTimeout);
  EXPECT_LT(platform::tick_diff(platform::tick_ms(), t0), 100u);
}

TEST_F(Wait, ReplyIsTakenTheMomentItArrives) {
  // The emulator answers after 30 ms; a blind 10 ms sleep would be fine too,
  // but the reply must not wait for the whole time-out.
  std::string error;
  auto dev = lab::Devsim::Start({"--device", kDevice + ",delay=30"}, "", &error);
  ASSERT_NE(dev, nullptr) << error;
  const auto req = SearchRequest();
  const uint32_t t0 = platform::tick_ms();
  ASSERT_EQ(transport::exchange(1, set_, kDeviceAddr, req.data(), req.size(), buf_, sizeof buf_, MakeTiming(2000, 1), &rx_),
            kOk);
  // A 30 ms reply against a 2000 ms time-out must return under 500 ms: the wait ends as the reply
  // lands.
  EXPECT_LT(platform::tick_diff(platform::tick_ms(), t0), 500u);
}

struct ProgressLog {
  int calls = 0;
  int stop_at = 0;  // 0: never cancel
  bool args_ok = true;
};
// The callback's only context is an integer, so its log is reached through this pointer.
ProgressLog* g_progress = nullptr;

// Flags any argument other than code 1, stage 0, percent 0 and user 0x1234, and returns 0, which
// cancels, on call stop_at; stop_at 0 never matches since calls start at 1.
int32_t DSC_CALL CountProgress(uint32_t code, int32_t stage, int32_t percent, int32_t user) {
  ++g_progress->calls;
  if (code != 1 || stage != 0 || percent != 0 || user != 0x1234) g_progress->args_ok = false;
  return g_progress->calls == g_progress->stop_at ? 0 : 1;
}

TEST_F(Wait, ProgressIsAskedAboutEveryTenMilliseconds) {
  ProgressLog log;
  g_progress = &log;
  Timing t = MakeTiming(300, 1);
  t.proc = CountProgress;
  t.user = 0x1234;
  EXPECT_EQ(transport::wait_reply(set_, 1, buf_, sizeof buf_, t, &rx_), kTimeout);
  EXPECT_TRUE(log.args_ok);
  // 300 ms at about one call per 10 ms is roughly 30 calls; 15 to 40 tolerates timer jitter.
  EXPECT_GE(log.calls, 15);
  EXPECT_LE(log.calls, 40);
}

TEST_F(Wait, ProgressReturningZeroCancels) {
  for (int stop_at : {1, 3}) {
    SCOPED_TRACE(stop_at);
    ProgressLog log;
    log.stop_at = stop_at;
    g_progress = &log;
    // The 5000 ms time-out keeps expiry out of the way, so only the callback's zero ends the wait.
    Timing t = MakeTiming(5000, 1);
    t.proc = CountProgress;
    t.user = 0x1234;
    EXPECT_EQ(transport::wait_reply(set_, 1, buf_, sizeof buf_, t, &rx_), kCancelled);
    EXPECT_EQ(log.calls, stop_at);
  }
  EXPECT_EQ(export_result(kCancelled), DSC_ECANCELLED);
}

}  // namespace
