// The IP location report decoder on its own, and the listener exports against
// reports from the emulator and from the test itself, on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "iplocation.h"
#include "lab/lab.h"
#include "result.h"
#include "support/bytes.h"
#include "tarnix.h"

namespace {

using test_support::Bytes;
using test_support::Cat;
using tarnix::iplocation::decode_report;

// The four leading bytes decode_report needs; the malformed cases show that a missing, shortened,
// altered or lower-case magic gives kMalformed.
const Bytes kMagic = {'K', 'R', 'V', 'N'};

// Raw bytes of the whole record, so one comparison catches a write to any byte of the struct.
Bytes Record(const IPLOCATIONPOLLINFO& r) {
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  return Bytes(p, p + sizeof r);
}

// Every byte set to b, so any byte the decoder leaves alone is recognisable afterwards.
IPLOCATIONPOLLINFO Filled(uint8_t b) {
  IPLOCATIONPOLLINFO r;
  std::memset(&r, b, sizeof r);
  return r;
}

// The record bytes expected after decoding: 0xee everywhere but the given runs.
Bytes Expect(std::initializer_list<std::pair<size_t, Bytes>> runs) {
  // Starts from a record of 0xee and copies each run in at its offset; {{44, {0x50, 0x00}}} leaves
  // 0xee everywhere except bytes 44 and 45.
  Bytes r(sizeof(IPLOCATIONPOLLINFO), 0xee);
  for (const auto& [at, bytes] : runs) std::copy(bytes.begin(), bytes.end(), r.begin() + static_cast<ptrdiff_t>(at));
  return r;
}

// After the magic, each item is a type byte, a length byte and that many value bytes. The cases
// show that types 7 and 8 land nowhere and that a text is cut to 40 bytes. An item whose length
// runs past the end is dropped, as is a lone trailing type byte, while earlier items still count.
// A value shorter than its field writes only its own bytes, and a longer one fills just the
// field's width.
TEST(IpLocationDecoder, ItemsLandInTheirFieldsAndNothingElseChanges) {
  const Bytes text12(12, 'T');
  const struct {
    const char* what;
    Bytes report;
    Bytes record;
  } cases[] = {
      {"type 2", Cat({kMagic, {2, 2, 0x50, 0x00}}), Expect({{44, {0x50, 0x00}}})},
      {"types 7 and 8 are skipped", Cat({kMagic, {7, 3, 1, 2, 3, 8, 0, 4, 4, 9, 8, 7, 6}}), Expect({{52, {9, 8, 7, 6}}})},
      {"a 12-byte text", Cat({kMagic, {1, 12}, text12}), Expect({{0, text12}})},
      {"a text cut to 40", Cat({kMagic, {1, 50}, Bytes(50, 'L')}), Expect({{0, Bytes(40, 'L')}})},
      {"only the magic", kMagic, Expect({})},
      {"a last item longer than the rest", Cat({kMagic, {6, 2, 1, 2, 5, 4, 1, 2, 3}}), Expect({{60, {1, 2}}})},
      {"a lone type byte at the end", Cat({kMagic, {9, 4, 1, 2, 3, 4, 5}}), Expect({{40, {1, 2, 3, 4}}})},
      {"item 3: four bytes then two", Cat({kMagic, {3, 6, 1, 2, 3, 4, 5, 6}}), Expect({{46, {1, 2, 3, 4, 5, 6}}})},
      {"a short value overwrites its own bytes", Cat({kMagic, {5, 1, 0x42}}), Expect({{56, {0x42}}})},
      {"a long value gives the field's width", Cat({kMagic, {2, 4, 1, 2, 3, 4, 6, 2, 7, 7}}),
       Expect({{44, {1, 2}}, {60, {7, 7}}})},
      {"a zero-length item", Cat({kMagic, {1, 0, 2, 2, 9, 9}}), Expect({{44, {9, 9}}})},
  };
  // Each case starts from a 0xee record and must give kOk even when nothing is written, as with
  // the magic alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IPLOCATIONPOLLINFO r = Filled(0xee);
    EXPECT_EQ(decode_report(c.report.data(), c.report.size(), &r), tarnix::kOk);
    EXPECT_EQ(Record(r), c.record);
  }
}

// Empty, three bytes, a changed fourth byte and lower case all give kMalformed, and the record
// stays 0x11 throughout, so nothing is written before the magic is accepted.
TEST(IpLocationDecoder, NoReportLeavesTheRecord) {
  const Bytes cases[] = {{}, {'K', 'R', 'V'}, {'K', 'R', 'V', 'M', 2, 2, 1, 1}, {'k', 'r', 'v', 'n'}};
  for (const Bytes& c : cases) {
    IPLOCATIONPOLLINFO r = Filled(0x11);
    EXPECT_EQ(decode_report(c.data(), c.size(), &r), tarnix::kMalformed) << c.size();
    EXPECT_EQ(Record(r), Bytes(sizeof r, 0x11));
  }
}

// A UDP sender of the test's own, from 127.0.0.1.
class Sender {
 public:
  // A plain datagram socket of the test's own; sends leave from an ephemeral port on loopback.
  Sender() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Sender() { close(fd_); }
  // True only if the whole datagram went out in one sendto call.
  bool Send(uint16_t port, const Bytes& b) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    a.sin_port = htons(port);
    return sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(b.size());
  }

 private:
  int fd_;
};

// The report_to keys given to the emulator below must name this same port on 127.0.0.1.
constexpr uint16_t kPort = 4802;

class Listener : public ::testing::Test {
 protected:
  // If binding fails the fixture stops here, socket_ stays -1, and TearDown then skips
  // dsc_IPLocationEnd.
  void SetUp() override { ASSERT_EQ(dsc_IPLocationStart(&socket_, inet_addr("127.0.0.1"), kPort), DSC_OK); }
  void TearDown() override {
    if (socket_ != -1) {
      EXPECT_EQ(dsc_IPLocationEnd(socket_), DSC_OK);
    }
  }
  // Polls until something other than "nothing waiting" comes back, for at most two seconds.
  int32_t PollFor(IPLOCATIONPOLLINFO* r) {
    // DSC_EFAIL means nothing is queued yet, so the loop sleeps 2 ms and tries again. Any other
    // result, or the deadline, ends it, and the last result is returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int32_t result = DSC_EFAIL;
    while ((result = dsc_IPLocationPoll(socket_, r)) == DSC_EFAIL && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return result;
  }

  int32_t socket_ = -1;
};

// The emulator builds its report from the device keys. The app value 0x80004100 arrives as 00 41
// 00 80 and the model 0x4512 as 12 45, low byte first, and the device IP lands in item9.
TEST_F(Listener, DecodesTheEmulatorsReport) {
  std::string error;
  auto devsim = lab::Devsim::Start(
      {"--device", "name=r,ip=127.0.0.2,app=0x80004100,model=0x4512,devname=Hall,report_to=127.0.0.1:4802"}, "",
      &error);
  ASSERT_NE(devsim, nullptr) << error;
  IPLOCATIONPOLLINFO r = Filled(0xee);
  ASSERT_EQ(PollFor(&r), DSC_OK);
  EXPECT_EQ(std::string(r.text, 4), "Hall");
  EXPECT_EQ(static_cast<uint8_t>(r.text[4]), 0xee) << "no terminator added";
  EXPECT_EQ(Bytes(r.item9, r.item9 + 4), (Bytes{127, 0, 0, 2}));
  EXPECT_EQ(Bytes(r.item2, r.item2 + 2), (Bytes{0xc0, 0x12}));  // 4800
  EXPECT_EQ(Bytes(r.item3, r.item3 + 6), (Bytes{127, 0, 0, 2, 0x24, 0x13}));  // and 4900
  EXPECT_EQ(Bytes(r.item4, r.item4 + 4), (Bytes{0x00, 0x41, 0x00, 0x80}));
  EXPECT_EQ(Bytes(r.item6, r.item6 + 2), (Bytes{0x12, 0x45}));
  EXPECT_EQ(dsc_IPLocationPoll(socket_, &r), DSC_EFAIL) << "one report, one poll";
}

// report_every makes the emulator send the stated report again, so two polls in a row succeed on
// the same four-byte report.
TEST_F(Listener, TakesAStatedReportAndRepeats) {
  std::string error;
  auto devsim = lab::Devsim::Start(
      {"--device", "name=r,ip=127.0.0.2,report_to=127.0.0.1:4802,report_every=20,report=4b52564e"}, "", &error);
  ASSERT_NE(devsim, nullptr) << error;
  for (int i = 0; i < 2; ++i) {
    IPLOCATIONPOLLINFO r = Filled(0x33);
    ASSERT_EQ(PollFor(&r), DSC_OK) << i;
    EXPECT_EQ(Record(r), Bytes(sizeof r, 0x33)) << "a 4-byte report changes nothing";
  }
}

// A poll must not block: with nothing queued it returns within 100 ms.
TEST_F(Listener, NothingWaitingGivesFailAtOnce) {
  IPLOCATIONPOLLINFO r = Filled(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dsc_IPLocationPoll(socket_, &r), DSC_EFAIL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << "a poll never waits";
}

// Five datagrams are queued in order. Each poll consumes exactly one of them, whether it was
// decoded, rejected or too large.
TEST_F(Listener, OversizeAndForeignDatagramsAreConsumed) {
  const Sender sender;
  const Bytes good = Cat({kMagic, {2, 2, 0x50, 0x00}});
  ASSERT_TRUE(sender.Send(kPort, Cat({kMagic, Bytes(125, 0)})));        // 129 bytes
  ASSERT_TRUE(sender.Send(kPort, Cat({{'X', 'R', 'V', 'N'}, {2, 2, 1, 1}})));  // no magic
  ASSERT_TRUE(sender.Send(kPort, {}));                                  // empty
  // 120 zero bytes decode as sixty items of type 0 and length 0, which write nothing, so only the
  // final type-2 item shows.
  ASSERT_TRUE(sender.Send(kPort, Cat({kMagic, Bytes(120, 0), {2, 2, 0x51, 0}})));  // exactly 128 bytes
  ASSERT_TRUE(sender.Send(kPort, good));
  // Loopback queues a datagram before sendto() returns: each poll takes the next one.
  IPLOCATIONPOLLINFO r = Filled(0xee);
  // At 129 bytes the datagram is over the limit. It is reported as a socket error, and the record
  // is not touched.
  EXPECT_EQ(dsc_IPLocationPoll(socket_, &r), DSC_ESOCKET) << "over 128 bytes";
  EXPECT_EQ(Record(r), Expect({})) << "and not decoded";
  // A datagram without the magic, and an empty one, both answer like an empty queue, yet each is
  // still taken off it.
  EXPECT_EQ(dsc_IPLocationPoll(socket_, &r), DSC_EFAIL) << "no magic";
  EXPECT_EQ(dsc_IPLocationPoll(socket_, &r), DSC_EFAIL) << "empty";
  EXPECT_EQ(Record(r), Expect({}));
  EXPECT_EQ(dsc_IPLocationPoll(socket_, &r), DSC_OK);
  EXPECT_EQ(Record(r), Expect({{44, {0x51, 0x00}}}));
  EXPECT_EQ(dsc_IPLocationPoll(socket_, &r), DSC_OK);
  EXPECT_EQ(Record(r), Expect({{44, {0x50, 0x00}}}));
  EXPECT_EQ(dsc_IPLocationPoll(socket_, &r), DSC_EFAIL) << "all taken";
}

// Argument checks come before any socket work, and a failed start never writes its output
// descriptor.
TEST_F(Listener, ArgumentsAndSocketFailures) {
  int32_t other = 12345;
  EXPECT_EQ(dsc_IPLocationStart(&other, inet_addr("127.0.0.1"), kPort), DSC_ESOCKET) << "the port is bound";
  EXPECT_EQ(dsc_IPLocationStart(&other, 0, kPort), DSC_ESOCKET) << "also on every address";
  EXPECT_EQ(other, 12345) << "not written";
  EXPECT_EQ(dsc_IPLocationStart(nullptr, 0, kPort + 1), DSC_EINVAL);
  // 70000 and -1 both lie outside the 0 to 65535 port range and give DSC_EINVAL.
  EXPECT_EQ(dsc_IPLocationStart(&other, 0, 70000), DSC_EINVAL);
  EXPECT_EQ(dsc_IPLocationStart(&other, 0, -1), DSC_EINVAL);
  EXPECT_EQ(dsc_IPLocationStart(&other, inet_addr("192.0.2.1"), kPort + 1), DSC_ESOCKET) << "not a local address";
  EXPECT_EQ(other, 12345);
  IPLOCATIONPOLLINFO r;
  EXPECT_EQ(dsc_IPLocationPoll(socket_, nullptr), DSC_EINVAL);
  EXPECT_EQ(dsc_IPLocationPoll(-1, &r), DSC_EINVAL);

  // A second listener on another port, ended: polling it is a socket error.
  int32_t second = -1;
  ASSERT_EQ(dsc_IPLocationStart(&second, 0, kPort + 1), DSC_OK);
  EXPECT_NE(second, socket_);
  EXPECT_EQ(dsc_IPLocationEnd(second), DSC_OK);
  // Once ended, the descriptor is no longer one the library knows. Polling it is a socket error,
  // and ending it again is DSC_EINVAL.
  EXPECT_EQ(dsc_IPLocationPoll(second, &r), DSC_ESOCKET);
  // Only descriptors the library handed out are polled or closed.
  EXPECT_EQ(dsc_IPLocationPoll(-2, &r), DSC_ESOCKET);
  EXPECT_EQ(dsc_IPLocationEnd(-1), DSC_EINVAL);
  EXPECT_EQ(dsc_IPLocationEnd(second), DSC_EINVAL) << "already ended";
  // A pipe end that the library never created: poll refuses it and End leaves it open, and fcntl
  // returning 0 shows it still exists.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(dsc_IPLocationPoll(pipe_fds[0], &r), DSC_ESOCKET);
  EXPECT_EQ(dsc_IPLocationEnd(pipe_fds[0]), DSC_EINVAL);
  EXPECT_EQ(fcntl(pipe_fds[0], F_GETFD), 0) << "a descriptor that is not ours stays open";
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
