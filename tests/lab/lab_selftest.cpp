#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <random>
#include <thread>

#include "devsim_peer.h"
#include "lab/lab.h"
#include "process.h"
#include "unique_fd.h"

namespace {

using namespace devsim_peer;
using testing::HasSubstr;

// The plain search with an empty list; the Ignored cases below derive their malformed variants
// from it by changing one header byte or the length at a time.
const Bytes kSearch = {0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
// The exact reply expected from the device that StartDevice starts; tests derive variants from it
// with Replace and Resized instead of spelling each one out.
const Bytes kReply = {0x81, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x4d, 0x3c, 0x2b, 0x1a,
                      0x01, 0x02, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 127,  0,    0,    2};

// Concatenates the entries into one list and wraps it with Datagram under code 0x01, the same
// first byte as kSearch; for example, two 12-byte entries give a 24-byte list.
Bytes Search(const std::vector<Bytes>& entries) {
  Bytes list;
  for (const Bytes& e : entries) list.insert(list.end(), e.begin(), e.end());
  return Datagram(0x01, list);
}

// Beyond the reply bytes, this checks that the reply comes from the device's own address and port,
// not from some other local address.
TEST_F(Emulator, SearchGetsExactReplyFromDeviceAddressAndIsLogged) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  ASSERT_TRUE(client_.SendTo("127.0.0.2", kDevicePort, kSearch));
  auto reply = client_.Receive(1000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes, kReply);
  EXPECT_EQ(reply->from, "127.0.0.2:4800");

  // One search should produce exactly two log entries: the received datagram first and the sent
  // reply second, both attributed to device "d".
  auto log = WaitLog(*devsim_, 2);
  ASSERT_EQ(Directions(log), "rx tx");
  for (const auto& e : log) {
    EXPECT_EQ(e.device, "d");
    // The peer is the client's own ephemeral port, so the expected endpoint is built from
    // client_.port() at run time.
    EXPECT_EQ(Endpoint(e.peer_ip, e.peer_port), "127.0.0.1:" + std::to_string(client_.port()));
    EXPECT_EQ(Endpoint(e.local_ip, e.local_port), "127.0.0.2:4800");
  }
  EXPECT_EQ(log[0].bytes, kSearch);
  EXPECT_EQ(log[1].bytes, kReply);
  // The reply is logged no earlier than the search it answers.
  EXPECT_LE(log[0].t_ms, log[1].t_ms);
}

// A named datagram; CaseName turns the name into the test-name suffix.
struct InputCase {
  const char* name;
  Bytes datagram;
};

// Printing only the name keeps failure output short instead of dumping possibly thousands of
// datagram bytes.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
std::string CaseName(const testing::TestParamInfo<InputCase>& info) { return info.param.name; }

// The fixture for inputs that must get exactly kReply back.
class Answered : public Emulator, public testing::WithParamInterface<InputCase> {};

TEST_P(Answered, GetsTheSearchReply) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  ASSERT_TRUE(client_.SendTo("127.0.0.2", kDevicePort, GetParam().datagram));
  auto reply = client_.Receive(1000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes, kReply);
}

// These lists name other identities, or the device's own entry with one field changed (MAC byte
// 11, app byte 0 or model bytes 4 and 5), so none of them lists this device and each is answered.
// Bytes past the length field are ignored. LongListOfOthers carries 5000 entries of 12 bytes,
// 60000 bytes of list, in one datagram.
INSTANTIATE_TEST_SUITE_P(
    Devsim, Answered,
    testing::Values(InputCase{"EmptyList", kSearch},
                    InputCase{"OthersListed", Search({Bytes(12, 0), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}})},
                    InputCase{"SameAppAndModelOtherMac", Search({Replace(kOwnEntry, 11, {0x56})})},
                    InputCase{"SameModelAndMacOtherApp", Search({Replace(kOwnEntry, 0, {0x4e})})},
                    InputCase{"SameAppAndMacOtherModel", Search({Replace(kOwnEntry, 4, {0x02, 0x01})})},
                    InputCase{"BytesPastTheLengthField", Bytes{0x01, 0, 0, 8, 0, 0, 0, 0, 0xff, 0xff, 0xff}},
                    InputCase{"LongListOfOthers", Search(std::vector<Bytes>(5000, Bytes(12, 0xee)))}),
    CaseName);

// The fixture for inputs that must be logged but get no reply.
class Ignored : public Emulator, public testing::WithParamInterface<InputCase> {};

// A good search sent right after the bad input is answered; the log then shows whether the bad one was too.
TEST_P(Ignored, IsLoggedButNotAnswered) {
  // Each case sends its bad datagram and then a good search; the good search's reply shows that
  // the emulator is still alive and serving.
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  ASSERT_TRUE(client_.SendTo("127.0.0.2", kDevicePort, GetParam().datagram));
  ASSERT_TRUE(client_.SendTo("127.0.0.2", kDevicePort, kSearch));
  auto reply = client_.Receive(1000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes, kReply);

  // The log is trimmed to three entries so that Directions compares exactly the first three. If
  // the bad datagram had been answered, the log would begin "rx tx rx" and fail here.
  auto log = WaitLog(*devsim_, 3);
  log.resize(std::min<size_t>(log.size(), 3));
  ASSERT_EQ(Directions(log), "rx rx tx");
  EXPECT_EQ(log[0].bytes, GetParam().datagram);
  EXPECT_EQ(log[1].bytes, kSearch);
}

// Each case breaks one rule: a short or empty datagram, a reply code, non-zero status or word
// bytes, or a length field that is zero, below the 8-byte header or beyond the datagram. It may
// also use an unknown or incomplete command code or a list whose size is not a multiple of 12 (14
// - 8 = 6 bytes). Lists naming the device itself are also ignored, even among other entries.
INSTANTIATE_TEST_SUITE_P(Devsim, Ignored,
                         testing::Values(InputCase{"Empty", {}},
                                         InputCase{"ShorterThanHeader", {0x01, 0, 0, 8, 0, 0, 0}},
                                         InputCase{"AReply", kReply},
                                         InputCase{"ReplyBitOnSearch", {0x81, 0, 0, 8, 0, 0, 0, 0}},
                                         InputCase{"NonZeroStatus", {0x01, 0x01, 0, 8, 0, 0, 0, 0}},
                                         InputCase{"NonZeroWordLastByte", {0x01, 0, 0, 8, 0, 0, 0, 0x01}},
                                         InputCase{"NonZeroWordFirstByte", {0x01, 0, 0, 8, 0x80, 0, 0, 0}},
                                         InputCase{"LengthZero", {0x01, 0, 0, 0, 0, 0, 0, 0}},
                                         InputCase{"LengthBelowHeader", {0x01, 0, 0, 7, 0, 0, 0, 0}},
                                         InputCase{"LengthBeyondDatagram", Resized({0x01, 0, 0, 20, 0, 0, 0, 0}, 19)},
                                         InputCase{"LengthHugeBeyondDatagram", {0x01, 0, 0xff, 0xff, 0, 0, 0, 0}},
                                         InputCase{"UnknownCommandZero", {0x00, 0, 0, 8, 0, 0, 0, 0}},
                                         InputCase{"QueryWithoutItsArguments", {0x02, 0, 0, 8, 0, 0, 0, 0}},
                                         InputCase{"UnknownCommand7f", {0x7f, 0, 0, 8, 0, 0, 0, 0}},
                                         InputCase{"ListNotMultipleOf12", Resized({0x01, 0, 0, 14, 0, 0, 0, 0}, 14)},
                                         InputCase{"ListsOwnIdentity", Search({kOwnEntry})},
                                         InputCase{"ListsOwnIdentityAmongOthers", Search({Bytes(12, 0), kOwnEntry})}),
                         CaseName);

// Arbitrary bytes, a third of them behind a plausible search header and a third behind a query header naming
// the device, with any command code it knows and any length field, so every decoder gets exercised; the
// emulator must survive all of it (under the sanitizers too) and still answer.
TEST_F(Emulator, SurvivesArbitraryDatagramsAndStillAnswers) {
  // Fuzzing starts the device with an extra knob so that code 49, one of kCodes, reaches whatever
  // that knob configures as well as the other decoders.
  ASSERT_NO_FATAL_FAILURE(StartDevice("payload49=00"));
  // The command codes used in the query-shaped third of the datagrams.
  const uint8_t kCodes[] = {1,  2,  16, 17, 18, 19, 20, 21, 22, 23, 24, 25,  26,  27,  28,  29,  33, 34,
                            35, 36, 37, 38, 39, 40, 41, 42, 49, 81, 82, 100, 101, 113, 114, 115, 127};
  // A fixed seed makes every run send the same sequence, so a failure can be repeated.
  std::mt19937 rng(4800);
  constexpr size_t kBatches = 6;
  constexpr size_t kBatch = 50;  // small enough for the socket buffer, so none are dropped
  for (size_t batch = 1; batch <= kBatches; ++batch) {
    for (size_t i = 0; i < kBatch; ++i) {
      // Datagram sizes run from 0 to 79 bytes, all filled with random bytes.
      Bytes d(rng() % 80);
      for (uint8_t& b : d) b = static_cast<uint8_t>(rng());
      // Lengths from 0 to 95 are often below the header size or beyond the datagram's actual size,
      // which exercises both bounds checks.
      auto length = static_cast<uint8_t>(rng() % 96);
      // Case 2 is not listed, so that third of the datagrams stays fully random.
      switch (rng() % 3) {
        case 0:
          // Only datagrams with room for the 8-byte header get one; shorter ones stay random.
          if (d.size() >= 8) d = Replace(d, 0, {0x01, 0, 0, length, 0, 0, 0, 0});
          break;
        case 1:
          // A query needs the header plus the device's own 12-byte entry, 20 bytes in all, before
          // it names this device.
          if (d.size() >= 20)
            d = Replace(d, 0, Cat({{kCodes[rng() % std::size(kCodes)], 0, 0, length, 0, 0, 0, 0}, kOwnEntry}));
          break;
      }
      ASSERT_TRUE(client_.SendTo("127.0.0.2", kDevicePort, d));
    }
    // Waits until the emulator has logged every datagram sent so far (150 after the third batch)
    // before sending more, so at most one batch sits in the socket buffer. A shortfall here means
    // that a datagram was lost or the emulator stopped reading.
    ASSERT_EQ(devsim_->WaitReceived(batch * kBatch, 2000).size(), batch * kBatch);
  }
  // A new socket ensures that the check reads the reply to this search, not one of the replies to
  // random datagrams still queued on client_.
  UdpSocket fresh("127.0.0.1");
  ASSERT_TRUE(fresh.SendTo("127.0.0.2", kDevicePort, kSearch));
  auto reply = fresh.Receive(1000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes, kReply);
}

// One knob setting with the requests to send, the exact replies expected in order, the sender they
// must come from, and the expected log directions.
struct KnobCase {
  const char* name;
  std::string knobs;
  std::vector<Bytes> requests;
  std::vector<Bytes> replies;
  std::string from;
  std::string log;
};

// The knob string identifies the case in failure output.
void PrintTo(const KnobCase& c, std::ostream* os) { *os << c.knobs; }

class Knob : public Emulator, public testing::WithParamInterface<KnobCase> {};

// Every expected reply must arrive within a second, from c.from and in order.
TEST_P(Knob, ShapesTheReplies) {
  const KnobCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartDevice(c.knobs));
  for (const Bytes& request : c.requests) ASSERT_TRUE(client_.SendTo("127.0.0.2", kDevicePort, request));
  for (const Bytes& expected : c.replies) {
    auto reply = client_.Receive(1000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, expected);
    EXPECT_EQ(reply->from, c.from);
  }
  // A further 150 ms of silence shows that there were no extra replies, for example a second copy
  // when twice is not set.
  EXPECT_FALSE(client_.Receive(150)) << "more replies than expected";
  // The log should hold one rx per request and one tx per reply, in the order given by c.log.
  EXPECT_EQ(Directions(WaitLog(*devsim_, c.requests.size() + c.replies.size())), c.log);
}

// A search listing the device itself, which the Ignored suite shows goes unanswered unless
// ignore_list is set.
const Bytes kListsOwn = Search({kOwnEntry});
// Malformed only by its non-zero status byte, like the NonZeroStatus case.
const Bytes kMalformed = {0x01, 0x01, 0, 8, 0, 0, 0, 0};
const Bytes kNameQuery = Query(16);
// The expected name reply carries "d" padded with zeros to 40 bytes.
const Bytes kNameReply = QueryReply(16, Resized({'d'}, 40));
const Bytes kWatchdogQuery = Query(18);
const Bytes kWatchdogReply = QueryReply(18, {1, 0});

// oversize below the reply's own size leaves the reply unchanged, and truncate=0 sends an empty
// datagram. answer_nth counts only valid requests, so a malformed search or a query for another
// device is skipped, but a search that lists the device still counts. It counts per command code:
// with name queries at 1, 3 and 5 and watchdog queries at 2 and 4, the third and fourth requests
// are answered, giving "rx rx rx tx rx tx rx".
INSTANTIATE_TEST_SUITE_P(
    Devsim, Knob,
    testing::Values(
        KnobCase{"Status", "status=7", {kSearch}, {Replace(kReply, 1, {7})}, "127.0.0.2:4800", "rx tx"},
        KnobCase{"Word",
                 "word=0xdeadbeef",
                 {kSearch},
                 {Replace(kReply, 4, {0xde, 0xad, 0xbe, 0xef})},
                 "127.0.0.2:4800",
                 "rx tx"},
        KnobCase{"Oversize", "oversize=3000", {kSearch}, {Resized(kReply, 3000)}, "127.0.0.2:4800", "rx tx"},
        KnobCase{"OversizeBelowReplySize", "oversize=10", {kSearch}, {kReply}, "127.0.0.2:4800", "rx tx"},
        KnobCase{"Truncate", "truncate=10", {kSearch}, {Resized(kReply, 10)}, "127.0.0.2:4800", "rx tx"},
        KnobCase{"TruncateToNothing", "truncate=0", {kSearch}, {{}}, "127.0.0.2:4800", "rx tx"},
        KnobCase{"Twice", "twice=1", {kSearch}, {kReply, kReply}, "127.0.0.2:4800", "rx tx tx"},
        KnobCase{"OtherPort", "other_port=1", {kSearch}, {kReply}, "127.0.0.2:4801", "rx tx"},
        KnobCase{"Together",
                 "status=3,twice=1,other_port=1",
                 {kSearch},
                 {Replace(kReply, 1, {3}), Replace(kReply, 1, {3})},
                 "127.0.0.2:4801",
                 "rx tx tx"},
        KnobCase{"Silent", "silent=1", {kSearch, kSearch}, {}, "", "rx rx"},
        KnobCase{"AnswerFirst", "answer_nth=1", {kSearch, kSearch, kSearch}, {kReply}, "127.0.0.2:4800", "rx tx rx rx"},
        KnobCase{
            "AnswerSecond", "answer_nth=2", {kSearch, kSearch, kSearch}, {kReply}, "127.0.0.2:4800", "rx rx tx rx"},
        KnobCase{"AnswerSecondCountsOneListingItself",
                 "answer_nth=2",
                 {kListsOwn, kSearch, kSearch},
                 {kReply},
                 "127.0.0.2:4800",
                 "rx rx tx rx"},
        KnobCase{"AnswerSecondSkipsMalformed",
                 "answer_nth=2",
                 {kMalformed, kSearch, kSearch},
                 {kReply},
                 "127.0.0.2:4800",
                 "rx rx rx tx"},
        KnobCase{"IgnoreList", "ignore_list=1", {kListsOwn}, {kReply}, "127.0.0.2:4800", "rx tx"},
        KnobCase{"QueryStatus", "status=7", {kNameQuery}, {Replace(kNameReply, 1, {7})}, "127.0.0.2:4800", "rx tx"},
        KnobCase{"QueryTruncate", "truncate=22", {kNameQuery}, {Resized(kNameReply, 22)}, "127.0.0.2:4800", "rx tx"},
        KnobCase{"QueryTwiceFromOtherPort",
                 "twice=1,other_port=1",
                 {kNameQuery},
                 {kNameReply, kNameReply},
                 "127.0.0.2:4801",
                 "rx tx tx"},
        KnobCase{"QueryAnswerSecondCountsPerCode",
                 "answer_nth=2",
                 {kNameQuery, kWatchdogQuery, kNameQuery, kWatchdogQuery, kNameQuery},
                 {kNameReply, kWatchdogReply},
                 "127.0.0.2:4800",
                 "rx rx rx tx rx tx rx"},
        KnobCase{"QueryAnswerSecondSkipsOneForAnotherDevice",
                 "answer_nth=2",
                 {Query(16, {}, Bytes(12, 0)), kNameQuery, kNameQuery},
                 {kNameReply},
                 "127.0.0.2:4800",
                 "rx rx rx tx"}),
    [](const testing::TestParamInfo<KnobCase>& info) { return info.param.name; });

// Two devices in one process: the delayed one must not hold up the other.
TEST_F(Emulator, DelayedReplyComesLaterWithoutBlockingOtherDevices) {
  ASSERT_NO_FATAL_FAILURE(Start({"--device", kDevice + ",delay=250", "--device", "name=e,ip=127.0.0.3"}));
  auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(client_.SendTo("127.0.0.2", kDevicePort, kSearch));
  ASSERT_TRUE(client_.SendTo("127.0.0.3", kDevicePort, kSearch));

  // e's reply must come first and within 200 ms, which shows that d's pending delay does not block
  // the loop that serves e.
  auto first = client_.Receive(1000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->from, "127.0.0.3:4800");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(200));
  auto second = client_.Receive(2000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->from, "127.0.0.2:4800");
  EXPECT_EQ(second->bytes, kReply);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(250));

  // Only d's entries are kept, so the log can be checked regardless of how its entries interleave
  // with e's.
  std::vector<lab::LogEntry> d;
  for (const auto& e : WaitLog(*devsim_, 4)) {
    if (e.device == "d") d.push_back(e);
  }
  ASSERT_EQ(Directions(d), "rx tx");
  // The logged delay must be at least the configured 250 ms, with one second of slack above it for
  // a busy machine.
  EXPECT_GE(d[1].t_ms - d[0].t_ms, 250.0);
  EXPECT_LT(d[1].t_ms - d[0].t_ms, 1250.0);
}

// A config file in the test temp directory that the destructor unlinks again.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    // The pid and a per-process counter keep the names of several files in one test, or in
    // parallel test processes, apart.
    path_ = testing::TempDir() + "devsim-config-" + std::to_string(getpid()) + "-" + std::to_string(++count_);
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // emulator reads it.
    std::ofstream(path_) << text;
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  static inline int count_ = 0;
  std::string path_;
};

// The config has a comment line, a blank line, leading spaces and a trailing comment, mixes hex
// and decimal numbers, and sets reported on one device. A third device comes from --device=, given
// with only ip.
TEST_F(Emulator, DevicesFromConfigAndCommandLineEachAnswerOnTheirOwnAddress) {
  TempFile config(
      "# two devices\n"
      "\n"
      "  name=a,ip=127.0.0.2,app=0x11,model=0x22,mac=02:00:00:00:00:0a  # trailing comment\n"
      "name=b,ip=127.0.0.3,app=287454020,model=13,mac=02:00:00:00:00:0b,reported=10.1.2.3\n");
  ASSERT_NO_FATAL_FAILURE(Start({"--config", config.path(), "--device=ip=127.0.0.4"}));

  const std::map<std::string, Bytes> expected = {
      {"127.0.0.2:4800", {0x81, 0, 0, 24, 0, 0, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 2, 0, 0, 0, 0, 0x0a, 127, 0, 0, 2}},
      {"127.0.0.3:4800", {0x81, 0, 0, 24, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 13, 0, 2, 0, 0, 0, 0, 0x0b, 10, 1, 2, 3}},
      {"127.0.0.4:4800", {0x81, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 127, 0, 0, 4, 127, 0, 0, 4}},
  };
  // The map iterates in address order; for each address the test sends a search and expects that
  // device's own reply from that address.
  for (const auto& [to, reply_bytes] : expected) {
    SCOPED_TRACE(to);
    // The address is the part of the endpoint before the colon.
    ASSERT_TRUE(client_.SendTo(to.substr(0, to.find(':')).c_str(), kDevicePort, kSearch));
    auto reply = client_.Receive(1000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->from, to);
    EXPECT_EQ(reply->bytes, reply_bytes);
  }
  std::map<std::string, std::string> device_at;
  // Each device logs one rx and one tx at its own address, so each address maps to its device name
  // twice, for example "aa". The command-line device appears under the name dev3.
  for (const auto& e : WaitLog(*devsim_, 6)) device_at[Endpoint(e.local_ip, e.local_port)] += e.device;
  EXPECT_EQ(device_at, (std::map<std::string, std::string>{
                           {"127.0.0.2:4800", "aa"}, {"127.0.0.3:4800", "bb"}, {"127.0.0.4:4800", "dev3dev3"}}));
}

// A reply held back for 10 s must not delay shutdown: Stop returns within a second, with exit
// status 0 and nothing sent.
TEST_F(Emulator, StopsPromptlyAndCleanlyWithAReplyStillPending) {
  ASSERT_NO_FATAL_FAILURE(StartDevice("delay=10000"));
  ASSERT_TRUE(client_.SendTo("127.0.0.2", kDevicePort, kSearch));
  // Waiting until the search is logged ensures that the reply is pending when Stop is called.
  ASSERT_EQ(devsim_->WaitReceived(1, 2000).size(), 1u);
  auto before = std::chrono::steady_clock::now();
  int status = devsim_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lab::internal::DescribeStatus(status);
  EXPECT_EQ(Directions(devsim_->Log()), "rx");
}

// Arguments that must make the emulator end before it reports ready, with the exit status it must
// give.
struct BadArgsCase {
  const char* name;
  std::vector<std::string> args;
  int exit_status;
};

void PrintTo(const BadArgsCase& c, std::ostream* os) { *os << c.name; }

class BadArgs : public testing::TestWithParam<BadArgsCase> {};

// Start must fail, and its error text must carry the child's exit status.
TEST_P(BadArgs, EndsBeforeReadyWithExitStatus) {
  std::string error;
  EXPECT_FALSE(lab::Devsim::Start(GetParam().args, "", &error));
  EXPECT_THAT(error, HasSubstr("exit status " + std::to_string(GetParam().exit_status)));
}

// Wraps one device spec as a --device argument pair.
std::vector<std::string> Device(const std::string& keys) { return {"--device", keys}; }

// Usage and validation errors end with status 2. AddressNotHere, an address not configured on this
// host, is the one case expected to end with status 1.
INSTANTIATE_TEST_SUITE_P(
    Devsim, BadArgs,
    testing::Values(BadArgsCase{"NoDevices", {}, 2}, BadArgsCase{"UnknownOption", {"--colour"}, 2},
                    BadArgsCase{"MissingValue", {"--log", "/dev/null", "--device"}, 2},
                    BadArgsCase{"NoIp", Device("name=a"), 2}, BadArgsCase{"BadIp", Device("ip=127.0.0.256"), 2},
                    BadArgsCase{"WildcardIp", Device("ip=0.0.0.0"), 2},
                    BadArgsCase{"ThisNetworkIp", Device("ip=0.1.2.3"), 2},
                    BadArgsCase{"MulticastIp", Device("ip=224.0.0.1"), 2},
                    BadArgsCase{"LastMulticastIp", Device("ip=239.255.255.250"), 2},
                    BadArgsCase{"ReservedIp", Device("ip=240.0.0.1"), 2},
                    BadArgsCase{"LimitedBroadcastIp", Device("ip=255.255.255.255"), 2},
                    BadArgsCase{"SubnetBroadcastIp", Device("ip=127.0.0.255"), 2},
                    BadArgsCase{"SubnetBroadcastIpOfItsMask", Device("ip=127.0.1.255,mask=255.255.254.0"), 2},
                    BadArgsCase{"ShortMac", Device("ip=127.0.0.2,mac=02:11:22:33:44"), 2},
                    BadArgsCase{"MacWithDashes", Device("ip=127.0.0.2,mac=02-11-22-33-44-55"), 2},
                    BadArgsCase{"AppTooBig", Device("ip=127.0.0.2,app=0x100000000"), 2},
                    BadArgsCase{"ModelTooBig", Device("ip=127.0.0.2,model=65536"), 2},
                    BadArgsCase{"StatusTooBig", Device("ip=127.0.0.2,status=256"), 2},
                    BadArgsCase{"NegativeNumber", Device("ip=127.0.0.2,word=-1"), 2},
                    BadArgsCase{"NotANumber", Device("ip=127.0.0.2,delay=12ms"), 2},
                    BadArgsCase{"EmptyHex", Device("ip=127.0.0.2,app=0x"), 2},
                    BadArgsCase{"FlagNotZeroOrOne", Device("ip=127.0.0.2,bcast=yes"), 2},
                    BadArgsCase{"OversizeBeyondUdp", Device("ip=127.0.0.2,oversize=65508"), 2},
                    BadArgsCase{"UnknownKey", Device("ip=127.0.0.2,colour=red"), 2},
                    BadArgsCase{"KeyTwice", Device("ip=127.0.0.2,ip=127.0.0.3"), 2},
                    BadArgsCase{"NotKeyValue", Device("ip=127.0.0.2,bcast"), 2},
                    BadArgsCase{"BadName", Device("name=a b,ip=127.0.0.2"), 2},
                    BadArgsCase{"SameName", {"--device", "name=a,ip=127.0.0.2", "--device", "name=a,ip=127.0.0.3"}, 2},
                    BadArgsCase{"SameIp", {"--device", "ip=127.0.0.2", "--device", "ip=127.0.0.2"}, 2},
                    BadArgsCase{"MissingConfig", {"--config", "/nonexistent/devsim.conf"}, 2},
                    BadArgsCase{"DevnameTooLong", Device("ip=127.0.0.2,devname=" + std::string(61, 'n')), 2},
                    BadArgsCase{"DevnameNotPrintable", Device("ip=127.0.0.2,devname=a\tb"), 2},
                    BadArgsCase{"TimeNoSuchDay", Device("ip=127.0.0.2,time=2023-02-29T00:00:00"), 2},
                    BadArgsCase{"TimeWithoutSeconds", Device("ip=127.0.0.2,time=2024-03-05T10:20"), 2},
                    BadArgsCase{"TzOffsetTooBig", Device("ip=127.0.0.2,tz_offset=2147483648"), 2},
                    BadArgsCase{"BadMask", Device("ip=127.0.0.2,mask=255.255.0"), 2},
                    BadArgsCase{"TooManyInterfaces", Device("ip=127.0.0.2,interfaces=65"), 2},
                    BadArgsCase{"NetstatPageZero", Device("ip=127.0.0.2,netstat_page=0"), 2},
                    BadArgsCase{"NetstatPageTooBig", Device("ip=127.0.0.2,netstat_page=257"), 2},
                    BadArgsCase{"TooManyRoutes", Device("ip=127.0.0.2,routes=33"), 2},
                    BadArgsCase{"TooManyFilters", Device("ip=127.0.0.2,ipfilter=17"), 2},
                    BadArgsCase{"TooManyPppPorts", Device("ip=127.0.0.2,ppp_ports=17"), 2},
                    BadArgsCase{"PayloadOddHex", Device("ip=127.0.0.2,payload21=414"), 2},
                    BadArgsCase{"PayloadNotHex", Device("ip=127.0.0.2,payload21=zz"), 2},
                    BadArgsCase{"PayloadCodeWithReplyBit", Device("ip=127.0.0.2,payload128=00"), 2},
                    BadArgsCase{"PayloadCodeZero", Device("ip=127.0.0.2,payload0=00"), 2},
                    BadArgsCase{"PayloadCodeLeadingZero", Device("ip=127.0.0.2,payload021=00"), 2},
                    BadArgsCase{"PayloadTwice", Device("ip=127.0.0.2,payload21=00,payload21=01"), 2},
                    BadArgsCase{"PasswordTooLong", Device("ip=127.0.0.2,pw=" + std::string(16, 'p')), 2},
                    BadArgsCase{"LoginStatusTooBig", Device("ip=127.0.0.2,login_status=256"), 2},
                    BadArgsCase{"CmdStatusWithoutStatus", Device("ip=127.0.0.2,cmd_status=0"), 2},
                    BadArgsCase{"CmdStatusTooBig", Device("ip=127.0.0.2,cmd_status=0:256"), 2},
                    BadArgsCase{"CmdBadlenTooBig", Device("ip=127.0.0.2,cmd_badlen=256"), 2},
                    BadArgsCase{"AddressNotHere", Device("ip=10.9.9.9"), 1},
                    BadArgsCase{"NoPorts", Device("ip=127.0.0.2,ports=0"), 2},
                    BadArgsCase{"TooManyPorts", Device("ip=127.0.0.2,ports=17"), 2},
                    BadArgsCase{"DioModeTooBig", Device("ip=127.0.0.2,dio_mode=256"), 2},
                    BadArgsCase{"ReportToWithoutPort", Device("ip=127.0.0.2,report_to=127.0.0.1"), 2},
                    BadArgsCase{"ReportToPortZero", Device("ip=127.0.0.2,report_to=127.0.0.1:0"), 2},
                    BadArgsCase{"ReportOddHex", Device("ip=127.0.0.2,report=4b5"), 2},
                    BadArgsCase{"ReportEveryTooLong", Device("ip=127.0.0.2,report_every=3600001"), 2}),
    [](const testing::TestParamInfo<BadArgsCase>& info) { return info.param.name; });

// The second line's model does not fit 16 bits (compare ModelTooBig), and the whole file is
// refused even though the first line is valid.
TEST(DevsimConfig, BadLineIsRejected) {
  TempFile config("ip=127.0.0.2\nip=127.0.0.3,model=0x1ffff\n");
  std::string error;
  EXPECT_FALSE(lab::Devsim::Start({"--config", config.path()}, "", &error));
  EXPECT_THAT(error, HasSubstr("exit status 2"));
}

// Puts the emulator binary first as argv[0] for RunProgram.
std::vector<std::string> DevsimArgs(std::initializer_list<std::string> args) {
  std::vector<std::string> argv{TARNIX_DEVSIM_PATH};
  argv.insert(argv.end(), args);
  return argv;
}

// A config file that must be refused: path names an existing file, or, when it is empty,
// contents() supplies the text of a temporary file; message is the reason expected on stderr.
struct RefusedConfigCase {
  const char* name;
  std::string path;  // empty: a file made by contents()
  std::string (*contents)();
  std::string message;
};

void PrintTo(const RefusedConfigCase& c, std::ostream* os) { *os << c.name; }

class RefusedConfig : public testing::TestWithParam<RefusedConfigCase> {};

// Each is refused at once with a reason, exit status 2; /dev/zero used to be read as one endless line.
TEST_P(RefusedConfig, EndsWithTheReason) {
  const RefusedConfigCase& c = GetParam();
  // The file must outlive the run, so it is held here rather than in a temporary.
  std::unique_ptr<TempFile> file;
  if (c.path.empty()) file = std::make_unique<TempFile>(c.contents());
  const std::string path = file ? file->path() : c.path;
  // The 20 s limit turns an endless read of /dev/zero into a failure instead of a hang.
  auto r = lab::internal::RunProgram(DevsimArgs({"--config", path, "--device", "ip=127.0.0.2"}), 20'000);
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 2) << lab::internal::DescribeStatus(r.status);
  // The reason must name the file, and the line number where one applies.
  EXPECT_THAT(r.err, HasSubstr(path));
  EXPECT_THAT(r.err, HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Devsim, RefusedConfig,
    testing::Values(
        RefusedConfigCase{"EndlessLine", "/dev/zero", nullptr, ":1: line longer than 1048576 bytes"},
        RefusedConfigCase{"Directory", "/", nullptr, "cannot read config file /: Is a directory"},
        RefusedConfigCase{"Missing", "/nonexistent/devsim.conf", nullptr, "cannot read config file"},
        RefusedConfigCase{"LongThirdLine", "",
                          [] { return "# a\n\n" + std::string((1 << 20) + 1, 'a') + "\n"; },
                          ":3: line longer than 1048576 bytes"},
        RefusedConfigCase{"LongLastLineWithoutNewline", "",
                          [] { return "ip=127.0.0.3\n" + std::string((1 << 20) + 1, 'a'); },
                          ":2: line longer than 1048576 bytes"},
        RefusedConfigCase{"TooLarge", "",
                          [] {
                            std::string line = "#" + std::string(1022, '-') + "\n";
                            std::string text;
                            for (int i = 0; i <= 16 * 1024; ++i) text += line;
                            return text;
                          },
                          "is larger than 16777216 bytes"}),
    [](const auto& info) { return info.param.name; });

// Start must succeed, which shows that the line limit is inclusive.
TEST(DevsimConfig, LongestLineIsRead) {
  // A line just within the bound: one device and a comment that fills the rest.
  std::string line = "ip=127.0.0.2 #";
  // The 14 characters of the device and "#", plus 1048562 'c' characters, give exactly 1048576
  // bytes before the newline.
  TempFile config(line + std::string((1 << 20) - line.size(), 'c') + "\n");
  std::string error;
  EXPECT_TRUE(lab::Devsim::Start({"--config", config.path()}, "", &error)) << error;
}

// first is appended to the running emulator's kDevice spec, second is the whole spec of the second
// emulator, and refused says whether the second one must fail.
struct SecondCase {
  const char* name;
  std::string first;
  std::string second;
  bool refused;
};

void PrintTo(const SecondCase& c, std::ostream* os) { *os << c.name; }

class SecondEmulator : public Emulator, public testing::WithParamInterface<SecondCase> {};

// A second emulator on an address a running one uses is refused with a reason, and the first one keeps
// answering; devices on other addresses may share the broadcast socket.
TEST_P(SecondEmulator, OnTheSameAddressIsRefused) {
  const SecondCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start({"--device", kDevice + c.first}));
  // The second emulator gets 1.5 s; one that is not refused keeps running until RunProgram's
  // time-out ends it.
  auto second = lab::internal::RunProgram(DevsimArgs({"--device", c.second}), 1500);
  if (c.refused) {
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 1)
        << lab::internal::DescribeStatus(second.status);
    EXPECT_THAT(second.err, HasSubstr("127.0.0.2:4"));
    EXPECT_THAT(second.err, HasSubstr("another program"));
    EXPECT_EQ(second.out, "");
  } else {
    EXPECT_THAT(second.out, HasSubstr("READY")) << second.err;  // it ran until RunProgram's time-out
  }
  // The first emulator still answers every search after the second one has tried.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask(kSearch), kReply);
  if (c.first.find("tcp_refuse") == std::string::npos) {
    // Every connection reaches the first emulator: its log shows each one.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(TcpClient("127.0.0.2").connected());
    size_t opened = 0;
    // Waits for 14 entries, six of them from the three searches, and counts only the tcp-open
    // markers; exactly four means that no connection went to the second emulator.
    for (const auto& e : WaitLog(*devsim_, 6 + 8)) opened += e.marker == "tcp-open";
    EXPECT_EQ(opened, 4u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devsim, SecondEmulator,
    testing::Values(SecondCase{"SameDevice", "", "ip=127.0.0.2", true},
                    SecondCase{"BothWithoutListener", ",tcp_refuse=1", "ip=127.0.0.2,tcp_refuse=1", true},
                    SecondCase{"SecondWithoutListener", "", "ip=127.0.0.2,tcp_refuse=1", true},
                    SecondCase{"FirstWithoutListener", ",tcp_refuse=1", "ip=127.0.0.2", true},
                    SecondCase{"BothForBroadcasts", ",bcast=1", "ip=127.0.0.2,bcast=1", true},
                    SecondCase{"OtherAddressBothForBroadcasts", ",bcast=1", "ip=127.0.0.3,bcast=1", false}),
    [](const auto& info) { return info.param.name; });

// The lab.

Bytes ReplyFor(Bytes identity, Bytes address) {
  // The reply header for a 24-byte reply, followed by the device's identity and its address.
  Bytes out = {0x81, 0, 0, 24, 0, 0, 0, 0};
  out.insert(out.end(), identity.begin(), identity.end());
  out.insert(out.end(), address.begin(), address.end());
  return out;
}

// One limited broadcast from the workstation must be answered both by dev1 on its segment and by
// the device outside it.
TEST(Lab, BroadcastFromWorkstationReachesSegmentAndOutsideDevices) {
  std::unique_ptr<lab::Lab> lab;
  LAB_OR_SKIP(lab);
  std::string error;
  lab::Devsim* dev1 = lab->StartDevsim(
      "dev1", {"--device", "name=d1,ip=10.77.0.2,bcast=1,app=0x11,model=0x1,mac=02:00:00:00:00:01"}, &error);
  ASSERT_TRUE(dev1) << error;
  ASSERT_TRUE(lab->StartDevsim(
      "outside", {"--device", "name=o,ip=192.168.77.2,bcast=1,app=0x22,model=0x2,mac=02:00:00:00:00:02"}, &error))
      << error;

  std::map<std::string, Bytes> replies;
  uint16_t ws_port = 0;
  {
    // Only the socket's creation needs the workstation namespace; the socket stays there after the
    // scope ends.
    lab::Lab::InWorkstation in(*lab);
    UdpSocket ws("10.77.0.1", true);
    ASSERT_TRUE(ws.bound());
    ws_port = ws.port();
    ASSERT_TRUE(ws.SendTo("255.255.255.255", kDevicePort, kSearch));
    // Replies are keyed by sender and collected for up to 2 s, stopping early once both devices
    // have answered.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (replies.size() < 2 && std::chrono::steady_clock::now() < deadline) {
      if (auto r = ws.Receive(200)) replies[r->from] = r->bytes;
    }
  }
  EXPECT_EQ(replies, (std::map<std::string, Bytes>{
                         {"10.77.0.2:4800", ReplyFor({0x11, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 1}, {10, 77, 0, 2})},
                         {"192.168.77.2:4800", ReplyFor({0x22, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 2}, {192, 168, 77, 2})},
                     }));
  // dev1 logged the search as received on its wildcard-bound socket, from the workstation's
  // address and the socket's own port.
  auto rx = dev1->WaitReceived(1, 1000);
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(Endpoint(rx[0].peer_ip, rx[0].peer_port), "10.77.0.1:" + std::to_string(ws_port));
  EXPECT_EQ(Endpoint(rx[0].local_ip, rx[0].local_port), "0.0.0.0:4800");
}

// Each check looks for a substring of a command's output inside one namespace; the workstation's
// second interface exists because of second_ws_interface.
TEST(Lab, TopologyIsAsDocumented) {
  std::unique_ptr<lab::Lab> lab;
  LAB_OR_SKIP(lab, .second_ws_interface = true);
  struct Check {
    const char* host;
    const char* command;
    const char* expected;
  };
  const Check checks[] = {
      {"ws", "ip -4 -o addr show dev eth0", "inet 10.77.0.1/24"},
      {"ws", "ip -4 -o addr show dev eth1", "inet 10.77.0.11/24"},
      {"ws",
       "cat /proc/sys/net/ipv4/conf/all/rp_filter /proc/sys/net/ipv4/conf/eth0/rp_filter "
       "/proc/sys/net/ipv4/conf/eth1/rp_filter",
       "0\n0\n0\n"},
      {"dev1", "ip -4 -o addr show dev eth0", "inet 10.77.0.2/24"},
      {"dev2", "ip -4 -o addr show dev eth0", "inet 10.77.0.3/24"},
      {"outside", "ip -4 -o addr show dev eth0", "inet 192.168.77.2/24"},
      {"outside", "ip route show 10.77.0.0/24", "10.77.0.0/24 dev eth0 scope link"},
      {"dev2", "ip -o link show dev lo", "UP"},
      {"outside", "ip -o link show dev lo", "UP"},
  };
  for (const Check& c : checks) {
    EXPECT_THAT(lab->Run(c.host, c.command), HasSubstr(c.expected)) << c.host << ": " << c.command;
  }
  // No name is exposed for the hub, so asking for one throws.
  EXPECT_THROW(lab->Netns("hub"), std::out_of_range);
}

// Returns 0 when stat fails; the test rejects 0 as a home namespace, so a missing path cannot pass
// as a match.
ino_t NetnsInode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A thread created inside InWorkstation inherits the workstation namespace; after the scope, the
// calling thread is back in its own namespace.
TEST(Lab, InWorkstationMovesTheThreadAndItsNewThreadsThenBack) {
  std::unique_ptr<lab::Lab> lab;
  LAB_OR_SKIP(lab);
  const ino_t home = NetnsInode("/proc/thread-self/ns/net");
  const ino_t ws = NetnsInode("/var/run/netns/" + lab->Netns("ws"));
  ASSERT_NE(home, 0u);
  ASSERT_NE(home, ws);
  {
    lab::Lab::InWorkstation in(*lab);
    EXPECT_EQ(NetnsInode("/proc/thread-self/ns/net"), ws);
    ino_t in_thread = 0;
    std::thread([&] { in_thread = NetnsInode("/proc/thread-self/ns/net"); }).join();
    EXPECT_EQ(in_thread, ws);
  }
  EXPECT_EQ(NetnsInode("/proc/thread-self/ns/net"), home);
}

TEST(Lab, StopDevsimsFreesTheirAddresses) {
  std::unique_ptr<lab::Lab> lab;
  LAB_OR_SKIP(lab);
  std::string error;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(lab->StartDevsim("dev2", {"--device", "ip=10.77.0.3,bcast=1"}, &error)) << error;
    lab->StopDevsims();
  }
}

// Dropping the lab must end the emulator's process, so kill with signal 0 fails with ESRCH, and
// must delete every namespace with the run's prefix.
TEST(Lab, DestructionStopsEmulatorsAndDeletesEveryNamespace) {
  std::unique_ptr<lab::Lab> lab;
  LAB_OR_SKIP(lab);
  std::string error;
  lab::Devsim* devsim = lab->StartDevsim("dev2", {"--device", "ip=10.77.0.3"}, &error);
  ASSERT_TRUE(devsim) << error;
  pid_t pid = devsim->pid();
  std::string ws = lab->Netns("ws");
  // Dropping the trailing "ws" leaves the prefix that every namespace of this lab shares.
  std::string prefix = ws.substr(0, ws.size() - 2);
  EXPECT_THAT(lab::internal::RunProgram({"/usr/sbin/ip", "netns", "list"}).out, HasSubstr(prefix));

  lab.reset();
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  auto listed = lab::internal::RunProgram({"/usr/sbin/ip", "netns", "list"});
  ASSERT_TRUE(listed.ok()) << listed.err;
  EXPECT_THAT(listed.out, testing::Not(HasSubstr(prefix)));
}

// tarnix-lab, the demo's lab, run as a program.

// Needs root as the lab does; a skip fails when TARNIX_LAB_REQUIRED=1.
#define ROOT_OR_SKIP()                                               \
  do {                                                               \
    if (geteuid() != 0) {                                            \
      if (lab::LabRequired()) FAIL() << "lab required but not root"; \
      GTEST_SKIP() << "tarnix-lab needs root";                       \
    }                                                                \
  } while (false)

// A zombie waiting for its parent counts as ended.
bool Running(pid_t pid) {
  // An unreadable stat file, meaning the process is gone, counts as not running.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the last ")", because the command name in parentheses may itself
  // contain ")"; for example, in "123 (sleep) S ..." it is 'S'.
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// Polls every 10 ms until none of the pids runs, returning false once the deadline passes first.
bool AllEndWithin(const std::vector<pid_t>& pids, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::any_of(pids.begin(), pids.end(), Running)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The stdout of ip netns list, one namespace per line.
std::string NetnsList() { return lab::internal::RunProgram({"/usr/sbin/ip", "netns", "list"}).out; }

// tarnix-lab -- sleep 30, started and waited for until its command runs on the workstation.
class LabRun {
 public:
  // Any early return leaves prefix_ or programs_ incomplete, so started() reports false and the
  // test stops at its assertion.
  LabRun() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    devsim::UniqueFd r(fds[0]), w(fds[1]);
    std::string error;
    pid_ = lab::internal::Spawn({TARNIX_LAB_PATH, "--", "/bin/sleep", "30"}, {.stdout_fd = w.get()}, &error);
    // Closing this copy of the write end lets read return 0 once tarnix-lab and its children have
    // closed theirs.
    w.Reset();
    if (pid_ < 0) return;
    // The last line it prints names the workstation's namespace.
    const std::string marker = "in namespace ";
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads until the marker line is complete. Before the marker has arrived, find('\n', npos)
    // yields npos, so the loop keeps reading.
    while (out.find('\n', out.find(marker)) == std::string::npos || out.find(marker) == std::string::npos) {
      pollfd p{r.get(), POLLIN, 0};
      if (std::chrono::steady_clock::now() >= deadline || poll(&p, 1, 100) < 0) return;
      char buf[512];
      // Reads only when poll reported an event; after a 100 ms poll time-out, n stays 0 and
      // nothing is appended.
      ssize_t n = p.revents ? read(r.get(), buf, sizeof buf) : 0;
      // End of output or an error before the marker line means that the run failed to start.
      if (p.revents && n <= 0) return;
      out.append(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    }
    size_t at = out.find(marker) + marker.size();
    std::string ws = out.substr(at, out.find('\n', at) - at);
    prefix_ = ws.substr(0, ws.size() - 2);
    // The command and the three emulators, once the command has started.
    while (std::chrono::steady_clock::now() < deadline) {
      programs_.clear();
      for (const char* host : {"ws", "dev1", "dev2", "outside"}) {
        std::istringstream pids(lab::internal::RunProgram({"/usr/sbin/ip", "netns", "pids", prefix_ + host}).out);
        for (pid_t pid = 0; pids >> pid;) programs_.push_back(pid);
      }
      if (programs_.size() == 4) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Whatever the test found, nothing of this run stays: a lab that did not
  // tear itself down (a failed check, a killed run) is removed by its pid.
  ~LabRun() {
    if (pid_ <= 0) return;
    if (!reaped_) lab::internal::Terminate(pid_, 10'000);
    lab::internal::RunProgram({TARNIX_LAB_PATH, "--cleanup", std::to_string(pid_)}, 30'000);
  }
  // Started means spawned, its namespace named, and all four programs seen.
  bool started() const { return pid_ > 0 && !prefix_.empty() && programs_.size() == 4; }
  pid_t pid() const { return pid_; }
  const std::string& prefix() const { return prefix_; }
  const std::vector<pid_t>& programs() const { return programs_; }
  // Its wait status once it ended within the time-out.
  std::optional<int> WaitExit(int timeout_ms) {
    int status = 0;
    if (!lab::internal::WaitExit(pid_, timeout_ms, &status)) return std::nullopt;
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string prefix_;
  std::vector<pid_t> programs_;
};

// Parameterised by the stop signal sent to tarnix-lab.
class LabStop : public testing::TestWithParam<int> {};

// Ctrl-C, kill or a closed terminal: the command and the emulators end and every namespace goes, and
// tarnix-lab itself ends by that signal.
TEST_P(LabStop, RemovesTheLabAndEndsItsPrograms) {
  ROOT_OR_SKIP();
  LabRun run;
  ASSERT_TRUE(run.started());
  EXPECT_THAT(NetnsList(), HasSubstr(run.prefix() + "ws"));
  ASSERT_EQ(kill(run.pid(), GetParam()), 0);
  auto status = run.WaitExit(20'000);
  ASSERT_TRUE(status) << "tarnix-lab still runs";
  // tarnix-lab must end by the very signal it received, since it re-raises it after removing the
  // lab.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam()) << lab::internal::DescribeStatus(*status);
  EXPECT_THAT(NetnsList(), testing::Not(HasSubstr(run.prefix())));
  // The sleep command and the three emulators must also be gone within 5 s.
  EXPECT_TRUE(AllEndWithin(run.programs(), 5000));
}

// Cases are named by signal abbreviations, such as INT.
INSTANTIATE_TEST_SUITE_P(Signals, LabStop, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A SIGKILL leaves the namespaces; --cleanup removes them and ends what ran inside, and keeps a running lab's.
// Named by their pids, so that the test touches no other run's leftovers.
TEST(LabCleanup, RemovesWhatAKilledRunLeftAndKeepsARunningLab) {
  // Two runs at once: one is killed with SIGKILL and leaves its namespaces behind, while the other
  // keeps running.
  ROOT_OR_SKIP();
  LabRun killed;
  ASSERT_TRUE(killed.started());
  LabRun running;
  ASSERT_TRUE(running.started());
  ASSERT_EQ(kill(killed.pid(), SIGKILL), 0);
  ASSERT_TRUE(killed.WaitExit(5000));
  EXPECT_THAT(NetnsList(), HasSubstr(killed.prefix() + "hub"));

  // --cleanup for the killed pid must report "removed" for each of its five namespaces. For the
  // running pid it must report each namespace as kept, and neither report may mention the other
  // run's prefix.
  for (pid_t owner : {killed.pid(), running.pid()}) {
    auto cleanup = lab::internal::RunProgram({TARNIX_LAB_PATH, "--cleanup", std::to_string(owner)}, 30'000);
    EXPECT_TRUE(cleanup.ok()) << cleanup.out << cleanup.err;
    for (const char* host : {"hub", "ws", "dev1", "dev2", "outside"}) {
      const bool ended = owner == killed.pid();
      EXPECT_THAT(cleanup.out, HasSubstr(ended ? "removed " + killed.prefix() + host + "\n"
                                               : "kept " + running.prefix() + host + ":"));
    }
    EXPECT_EQ(cleanup.out.find(owner == killed.pid() ? running.prefix() : killed.prefix()), std::string::npos);
  }
  // Afterwards, only the running lab's namespaces remain.
  const std::string left = NetnsList();
  EXPECT_THAT(left, testing::Not(HasSubstr(killed.prefix())));
  EXPECT_THAT(left, HasSubstr(running.prefix() + "ws"));
  EXPECT_TRUE(AllEndWithin(killed.programs(), 5000));
  // Cleaning up the killed run must not have ended any program of the running lab.
  EXPECT_TRUE(std::all_of(running.programs().begin(), running.programs().end(), Running));
}

}  // namespace
