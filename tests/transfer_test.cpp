// Image uploads: the upload itself on a socket pair (exact chunks, waits,
// verdicts), the firmware file's decoders, and the six exports against the
// emulator on loopback.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "bank.h"
#include "platform/platform.h"
#include "result.h"
#include "transfer.h"
#include "transfer_fixture.h"
#include "wire.h"

namespace {

using namespace tarnix;
using namespace transfer_test;

// The exported bank record must keep this layout: its data starts at offset 4 and the whole record
// is 32772 bytes.
static_assert(sizeof(APCONFIGBANKINFO) == 32772);
static_assert(offsetof(APCONFIGBANKINFO, data) == 4);

// ---- Decoders and arithmetic ---------------------------------------------------

TEST(TransferPercent, TruncatesRoundsToTensAndCaps) {
  // percent truncates part*100/whole, and with tens it truncates again to a multiple of ten: 768
  // of 1000 gives 76.8, then 76, then 70, while 256 of 600 without tens gives 42. A part above the
  // whole, or a whole of zero or less, reads 100, and the largest 32-bit pair still reads exactly
  // 100.
  const struct {
    uint64_t part;
    int64_t whole;
    bool tens;
    int32_t expected;
  } cases[] = {
      {0, 1000, true, 0},      {256, 1000, true, 20},  {512, 1000, true, 50},  {768, 1000, true, 70},
      {1000, 1000, true, 100}, {256, 600, false, 42},  {512, 600, false, 85},  {2500, 1000, false, 100},
      {62000, 60000, true, 100}, {5, 0, true, 100},    {5, -3, false, 100},    {0xFFFFFFFFu, 0xFFFFFFFFu, true, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transfer::percent(c.part, c.whole, c.tens), c.expected) << c.part << "/" << c.whole;
}

TEST(TransferFinalReply, ExactlyFourBytesThenTheStatus) {
  // judge_final accepts only a 4-byte reply whose first byte is the upload's code and whose last
  // byte is 0. The second byte is the status: 1 succeeds for code 8 and 0 for codes 5 and 11 (not
  // 30). 251, 252 and 254 each have their own result, 255 counts as 252 and 253 as a time-out; any
  // other status is malformed.
  const struct {
    uint8_t code;
    Bytes reply;
    tarnix::Result expected;
  } cases[] = {
      {8, {8, 1, 0, 0}, kOk},        {5, {5, 0, 0, 0}, kOk},           {11, {11, 0, 0, 0}, kOk},
      {30, {30, 0, 0, 0}, kMalformed}, {8, {8, 0xFE, 0, 0}, kStatus254}, {8, {8, 251, 0, 0}, kStatus251},
      {8, {8, 252, 0, 0}, kStatus252}, {8, {8, 255, 0, 0}, kStatus252}, {8, {8, 253, 0, 0}, kTimeout},
      {8, {8, 2, 0, 0}, kMalformed},   {8, {8, 1, 0, 1}, kMalformed},   {8, {9, 1, 0, 0}, kMalformed},
      {8, {8, 1, 0}, kMalformed},      {8, {}, kMalformed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transfer::judge_final(c.code, c.reply.data(), c.reply.size()), c.expected) << int(c.code);
  // export_result turns internal results into the DSC codes that the exports below return.
  EXPECT_EQ(export_result(kStatus254), DSC_ESTATUS254);
  EXPECT_EQ(export_result(kFileError), DSC_EFILE);
}

// Builds a bare firmware header: the magic at 0 and two 16-byte descriptors at 64 and 80. Each
// descriptor holds a little-endian 16-bit type at 0, an offset at 4 and a length at 8. Everything
// else stays zero, so section bytes must be added with WithSections.
Bytes Firmware(uint16_t t1, uint32_t o1, uint32_t l1, uint16_t t2, uint32_t o2, uint32_t l2) {
  Bytes b(transfer::kFirmwareHeaderSize, 0);
  std::memcpy(b.data(), "*FRM", 4);
  const uint16_t types[2] = {t1, t2};
  const uint32_t offsets[2] = {o1, o2}, lengths[2] = {l1, l2};
  for (size_t i = 0; i < 2; ++i) {
    uint8_t* d = b.data() + 64 + 16 * i;
    d[0] = static_cast<uint8_t>(types[i]);
    d[1] = static_cast<uint8_t>(types[i] >> 8);
    wire::put_le32(d + 4, offsets[i]);
    wire::put_le32(d + 8, lengths[i]);
    d[2] = d[12] = 0x77;  // not read
  }
  return b;
}

TEST(Firmware, DescriptorsTypesAndMagic) {
  Bytes f = Firmware(1, 0x1234, 3000, 3, 0x10000, 1000);
  transfer::Section s[2];
  ASSERT_TRUE(transfer::has_magic(f.data(), f.size()));
  ASSERT_TRUE(transfer::decode_descriptors(f.data(), f.size(), s));
  EXPECT_EQ(s[0].type, 1);
  EXPECT_EQ(s[0].offset, 0x1234u);
  EXPECT_EQ(s[0].length, 3000u);
  EXPECT_EQ(s[1].type, 3);
  EXPECT_EQ(s[1].offset, 0x10000u);
  EXPECT_EQ(s[1].length, 1000u);
  EXPECT_FALSE(transfer::decode_descriptors(f.data(), f.size() - 1, s)) << "a descriptor cut short";
  EXPECT_FALSE(transfer::has_magic(f.data(), 3));
  const uint8_t other[4] = {'*', 'F', 'R', 'N'};
  EXPECT_FALSE(transfer::has_magic(other, 4));
  EXPECT_FALSE(transfer::has_magic(nullptr, 0));
  // section_code maps types 1, 2 and 3 to upload codes 5, 6 and 8, and types 0, 4 and 0x0101 to 0.
  // The last case shows that the high byte of the type counts too.
  const struct {
    uint16_t type;
    uint8_t code;
  } types[] = {{1, 5}, {2, 6}, {3, 8}, {0, 0}, {4, 0}, {0x0101, 0}};
  for (const auto& t : types) EXPECT_EQ(transfer::section_code(t.type), t.code) << t.type;
}

// split_timeout shares the total between the two sections by length and truncates each share.
// 85000 at 3000:1000 gives 63750 and 21250, 10 at 1:2 gives 3 and 6 with one millisecond lost, and
// two zero lengths split evenly. Two lengths of 0xFFFFFFFF still give exact halves, so their sum
// must not wrap in 32 bits.
TEST(Firmware, TimeOutIsSplitInProportion) {
  const struct {
    int32_t total;
    uint32_t l1, l2;
    int32_t t1, t2;
  } cases[] = {
      {85000, 3000, 1000, 63750, 21250}, {85000, 0, 0, 42500, 42500}, {85000, 1000, 0, 85000, 0},
      {10, 1, 2, 3, 6},                  {0, 5, 5, 0, 0},             {-100, 1, 1, -50, -50},
      {60000, 0xFFFFFFFFu, 0xFFFFFFFFu, 30000, 30000},
  };
  for (const auto& c : cases) {
    int32_t t1 = 0, t2 = 0;
    transfer::split_timeout(c.total, c.l1, c.l2, &t1, &t2);
    EXPECT_EQ(t1, c.t1) << c.total << " " << c.l1 << ":" << c.l2;
    EXPECT_EQ(t2, c.t2) << c.total << " " << c.l1 << ":" << c.l2;
  }
}

TEST(Firmware, HeaderTextAgreesWithTheTextFromItsFifthCharacter) {
  // header_matches reads the header as a NUL-terminated string inside its fixed size and accepts
  // it when it is a prefix of the text from text[4]. "XY" fits "abcdXYZ" and "XYZW" does not. An
  // empty header fits any text, and a text of four characters or fewer leaves nothing for a
  // non-empty header to match.
  const struct {
    const char* header;
    const char* text;
    bool ok;
  } cases[] = {
      {"XYZ", "abcdXYZ", true}, {"XY", "abcdXYZ", true},  {"XYZW", "abcdXYZ", false}, {"", "abcdXYZ", true},
      {"XZ", "abcdXYZ", false}, {"A", "abc", false},      {"", "abc", true},          {"A", "abcd", false},
      {"A", "abcdA", true},
  };
  for (const auto& c : cases) {
    // The header is zero-padded to kWebHeaderSize, so its NUL ends it as it would in a file.
    Bytes h(transfer::kWebHeaderSize, 0);
    std::memcpy(h.data(), c.header, std::strlen(c.header));
    EXPECT_EQ(transfer::header_matches(h.data(), h.size(), c.text), c.ok) << c.header << " / " << c.text;
  }
  // A header of 44 characters has no NUL and is read up to its end.
  Bytes full(transfer::kWebHeaderSize, 'Q');
  const std::string text = "abcd" + std::string(44, 'Q');
  EXPECT_TRUE(transfer::header_matches(full.data(), full.size(), text.c_str()));
  // With one Q fewer in the text, the header's 44th character has nothing left to match.
  EXPECT_FALSE(transfer::header_matches(full.data(), full.size(), text.substr(0, 47).c_str()));
}

// ---- The upload on a socket pair -------------------------------------------------
// A sequenced-packet pair keeps every send as one message, so the peer sees
// the library's chunks exactly as they were sent.

class Pair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_), 0);
    g_recorder = Recorder{};
    // A 200 ms time-out with 2 retries bounds each wait for room. The 1000 ms upgrade time-out
    // scales the storing-stage percentages, and single tests lower it.
    timing_.timeout = 200;
    timing_.retries = 2;
    timing_.proc = RecordProgress;
    timing_.upgrade_timeout = 1000;
  }
  void TearDown() override {
    if (peer_.joinable()) peer_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  // One message from the library, waiting at most wait_ms; empty when none came.
  Bytes Next(int wait_ms = 2000) {
    // The 70000-byte buffer is larger than any chunk, so recv never cuts a message short. A failed
    // or zero-length recv yields an empty result, as a timed-out poll does.
    pollfd p{fds_[1], POLLIN, 0};
    if (poll(&p, 1, wait_ms) != 1) return {};
    Bytes b(70000);
    const ssize_t n = recv(fds_[1], b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
  }
  void Answer(const Bytes& b) { ASSERT_EQ(send(fds_[1], b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }
  // The peer: answers the start frame, collects `size` bytes of data, then sends `verdict` after delay_ms.
  void Serve(uint8_t code, size_t size, Bytes verdict, int delay_ms = 0) {
    // The lambda captures by value, so code, size and verdict outlive this call. The peer quits
    // without a verdict when a data wait comes back empty. An empty verdict is never sent, which
    // leaves the library to time out.
    peer_ = std::thread([=, this] {
      start_ = Next();
      Answer({code, 1, 0, 0});
      size_t got = 0;
      while (got < size) {
        Bytes m = Next();
        if (m.empty()) return;
        chunks_.push_back(m.size());
        got += m.size();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      if (!verdict.empty()) Answer(verdict);
    });
  }

  // The library's end of the pair, as an upload sees it.
  channel::Stream& Stream() {
    // The stream is pointed at the library's end on each call; fds_[1] stays with the peer.
    stream_.fd = fds_[0];
    return stream_;
  }

  int fds_[2] = {-1, -1};
  channel::Stream stream_;
  Timing timing_;
  std::thread peer_;
  Bytes start_;
  std::vector<size_t> chunks_;
};

// The 1000 bytes travel as 256-byte chunks: three full ones and 232 left over. The start frame
// ends with the size big-endian, 0x03E8. Stage 20 reports in tens: 0, then 256 gives 20, 512 gives
// 50, 768 gives 70, and 100 comes last. Every report carries code 8 with the top bit set.
TEST_F(Pair, ThousandBytesGoAsThreeFullChunksAndOneOf232) {
  const Bytes image = Pattern(1000);
  Serve(8, image.size(), {8, 1, 0, 0});
  transfer::MemorySource source(image.data(), image.size());
  EXPECT_EQ(transfer::upload(8, Stream(), source, 1000, timing_, transfer::kImageStyle), kOk);
  peer_.join();
  EXPECT_EQ(start_, (Bytes{0x08, 0x01, 0x00, 0x04, 0x00, 0x00, 0x03, 0xE8}));
  EXPECT_EQ(chunks_, (std::vector<size_t>{256, 256, 256, 232}));
  EXPECT_EQ(g_recorder.Percents(20), (std::vector<int32_t>{0, 20, 50, 70, 100}));
  // Stage 40 covers the wait for the verdict and must end with exactly one 100.
  const auto store = g_recorder.Percents(40);
  ASSERT_FALSE(store.empty());
  EXPECT_EQ(store.back(), 100);
  EXPECT_EQ(std::count(store.begin(), store.end(), 100), 1);
  for (const Call& c : g_recorder.calls) EXPECT_EQ(c.code, 0x80000008u);
}

TEST_F(Pair, FileSourceReadsChunkByChunkAndNeverSendsWhatItDidNotRead) {
  char path[] = "/tmp/tarnix-short-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const Bytes bytes = Pattern(300);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), 300);
  close(fd);
  platform::ReadFile file;
  ASSERT_TRUE(file.open(path));
  EXPECT_EQ(file.size(), 300u);
  // The peer takes one full chunk and then stops; it sends no verdict.
  Serve(6, 256, {});
  transfer::FileSource source(file);
  // 1000 announced, 300 there: the second chunk cannot be read whole.
  EXPECT_EQ(transfer::upload(6, Stream(), source, 1000, timing_, transfer::kImageStyle), kFileError);
  peer_.join();
  // Only the 256 bytes that were read whole went out; the 44 bytes that remained were never sent.
  EXPECT_EQ(chunks_, (std::vector<size_t>{256}));
  std::remove(path);
  // ReadFile::open refuses a directory and a missing path.
  platform::ReadFile dir;
  EXPECT_FALSE(dir.open("/tmp")) << "a directory is no image";
  EXPECT_FALSE(dir.open("/tmp/tarnix-no-such-file"));
}

TEST_F(Pair, EmptyImageSendsNoChunkAndAwaitsTheVerdict) {
  // With nothing to send, stage 20 gets a single report of 100, because a whole of 0 reads 100.
  // Code 5's verdict with status 0 still counts as success.
  Serve(5, 0, {5, 0, 0, 0});
  transfer::MemorySource source(nullptr, 0);
  EXPECT_EQ(transfer::upload(5, Stream(), source, 0, timing_, transfer::kImageStyle), kOk) << "status 0 for code 5";
  peer_.join();
  EXPECT_EQ(start_, (Bytes{0x05, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(chunks_.empty());
  EXPECT_EQ(g_recorder.Percents(20), (std::vector<int32_t>{100}));
}

TEST_F(Pair, VerdictIsReadTheMomentItArrives) {
  const Bytes image = Pattern(10);
  // The peer holds the verdict back 30 ms, so stage 40 reports only its opening 0 and then 100
  // when the verdict lands.
  Serve(8, image.size(), {8, 1, 0, 0}, 30);
  transfer::MemorySource source(image.data(), image.size());
  const uint32_t t0 = platform::tick_ms();
  EXPECT_EQ(transfer::upload(8, Stream(), source, 10, timing_, transfer::kImageStyle), kOk);
  // A blind half-second sleep between looks would put this at 500 ms at least.
  EXPECT_LT(platform::tick_diff(platform::tick_ms(), t0), 400u);
  EXPECT_EQ(g_recorder.Percents(40), (std::vector<int32_t>{0, 100}));
}

TEST_F(Pair, MissingVerdictTimesOutAfterUpgradeTimeOutPlus2000) {
  const Bytes image = Pattern(10);
  // The verdict wait lasts the upgrade time-out plus a fixed 2000 ms margin, here 200 + 2000 =
  // 2200 ms. The bounds leave room for scheduling.
  timing_.upgrade_timeout = 200;
  Serve(8, image.size(), {});
  transfer::MemorySource source(image.data(), image.size());
  const uint32_t t0 = platform::tick_ms();
  EXPECT_EQ(transfer::upload(8, Stream(), source, 10, timing_, transfer::kImageStyle), kTimeout);
  const uint32_t spent = platform::tick_diff(platform::tick_ms(), t0);
  EXPECT_GE(spent, 2200u);
  EXPECT_LT(spent, 2900u);
  const auto store = g_recorder.Percents(40);
  // Looks at about 0, 500, 1000, 1500 and 2000 ms (a late wake-up may save the last); past 200 ms every
  // share reads 100.
  ASSERT_GE(store.size(), 4u);
  EXPECT_LE(store.size(), 5u);
  EXPECT_EQ(store.front(), 0);
  for (size_t i = 1; i < store.size(); ++i) EXPECT_EQ(store[i], 100);
}

TEST_F(Pair, ConfigurationStyleNeedsNoStartAnswerAndAllowsNoMargin) {
  // In configuration style the peer never answers the start frame, yet the data still goes out.
  // The verdict wait has no margin, so with an upgrade time-out of 100 the upload times out well
  // under a second. The start frame carries 600 as 0x0258. Percentages are whole numbers, not
  // tens: 256 of 600 gives 42 and 512 gives 85.
  const Bytes data = Pattern(600);
  timing_.upgrade_timeout = 100;
  peer_ = std::thread([&] {
    start_ = Next();
    for (size_t got = 0; got < 600;) {
      Bytes m = Next();
      if (m.empty()) return;
      chunks_.push_back(m.size());
      got += m.size();
    }
  });
  transfer::MemorySource source(data.data(), data.size());
  const uint32_t t0 = platform::tick_ms();
  EXPECT_EQ(transfer::upload(11, Stream(), source, 600, timing_, transfer::kConfigStyle), kTimeout);
  EXPECT_LT(platform::tick_diff(platform::tick_ms(), t0), 1000u) << "no 2000 ms margin";
  peer_.join();
  EXPECT_EQ(start_, (Bytes{0x0B, 0x01, 0x00, 0x04, 0x00, 0x00, 0x02, 0x58}));
  EXPECT_EQ(chunks_, (std::vector<size_t>{256, 256, 88}));
  EXPECT_EQ(g_recorder.Percents(20), (std::vector<int32_t>{0, 42, 85, 100}));
  EXPECT_EQ(g_recorder.Percents(40).front(), 0);
}

TEST_F(Pair, UpgradeTimeOutOfZeroReadsOneHundred) {
  const Bytes image = Pattern(10);
  // With an upgrade time-out of 0, every storing-stage share reads 100 from the first look. The
  // upload's result is not checked here.
  timing_.upgrade_timeout = 0;
  Serve(8, image.size(), {8, 1, 0, 0});
  transfer::MemorySource source(image.data(), image.size());
  transfer::upload(8, Stream(), source, 10, timing_, transfer::kImageStyle);
  for (int32_t p : g_recorder.Percents(40)) EXPECT_EQ(p, 100);
}

TEST_F(Pair, EmptyWaitsCountOverTheWholeDataPhase) {
  // A tiny send buffer and a peer that stops reading: every wait after the buffer filled is empty.
  int small = 4096;
  ASSERT_EQ(setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  // The peer thread ends after answering the start frame and never reads, so the 4096-byte send
  // buffer fills. With a 20 ms time-out and 2 retries, the upload gives up after 3 empty waits
  // counted across the data phase.
  timing_.timeout = 20;
  timing_.retries = 2;
  peer_ = std::thread([&] {
    start_ = Next();
    Answer({8, 1, 0, 0});
  });
  const Bytes image = Pattern(1 << 16);
  transfer::MemorySource source(image.data(), image.size());
  EXPECT_EQ(transfer::upload(8, Stream(), source, image.size(), timing_, transfer::kImageStyle), kTimeout);
  peer_.join();
  size_t queued = 0;
  // The messages still queued after the upload returns are the chunks it did send, and the loop
  // drains them without waiting. A count below the image's 256 chunks proves that the upload
  // stopped early.
  for (Bytes m; !(m = Next(0)).empty() && m.size() == 256;) ++queued;
  ASSERT_GT(queued, 0u);
  ASSERT_LT(queued, image.size() / 256);
  // One report before every chunk, and one before each of the retry count + 1 empty waits.
  EXPECT_EQ(g_recorder.Percents(20).size(), queued + 3);
}

TEST_F(Pair, ProgressProcedureCancelsAtOnce) {
  // A progress call that returns 0 cancels at once. At stage 20 the first report comes before any
  // chunk, so the peer expects no data and one call is made. At stage 40 all three chunks (256,
  // 256, 88) went out after four stage-20 reports, and the first storing report cancels, which
  // makes five calls.
  for (int32_t stage : {20, 40}) {
    SCOPED_TRACE(stage);
    g_recorder = Recorder{};
    g_recorder.cancel_stage = stage;
    chunks_.clear();
    const Bytes image = Pattern(600);
    Serve(8, stage == 20 ? 0 : image.size(), {});
    transfer::MemorySource source(image.data(), image.size());
    EXPECT_EQ(transfer::upload(8, Stream(), source, 600, timing_, transfer::kImageStyle), kCancelled);
    peer_.join();
    EXPECT_EQ(chunks_.size(), stage == 20 ? 0u : 3u);
    EXPECT_EQ(g_recorder.calls.size(), stage == 20 ? 1u : 5u) << "nothing after the cancelling call";
  }
}

// ---- The exports against the emulator ---------------------------------------------

class Upload : public TransferSession {};

// An image whose first bytes are the emulator's version header.
Bytes Versioned(size_t n, uint32_t version, const char* name = "") {
  // n must be at least 48. After the seed-3 pattern come the magic, the little-endian version at 4
  // and a 40-byte zero-padded name at 8; GetAPInfo and GetKernelInfo later report these back.
  Bytes b = Pattern(n, 3);
  std::memcpy(b.data(), "TDVI", 4);
  wire::put_le32(b.data() + 4, version);
  std::memset(b.data() + 8, 0, 40);
  std::memcpy(b.data() + 8, name, std::strlen(name));
  return b;
}

// The emulator logs "stored:<code>:<hash>" once it keeps an image. Matching the FNV-1a hash of the
// whole file shows that every byte arrived in order, and GetAPInfo then reports the header's
// version and name.
TEST_F(Upload, ApplicationImageArrivesWholeAndTheNewVersionShows) {
  Start();
  const Bytes image = Versioned(1000, 0x01090400, "new-ap");
  ASSERT_EQ(dsc_UpgradeAP(session_, WriteFile("a.ap", image).c_str()), DSC_OK);
  const auto f = Frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], (Bytes{0x08, 0x01, 0x00, 0x04, 0x00, 0x00, 0x03, 0xE8}));
  EXPECT_EQ(UploadBytes(), 1000u);
  const auto stored = Markers("stored:");
  ASSERT_EQ(stored.size(), 1u);
  char expected[32];
  std::snprintf(expected, sizeof expected, "stored:8:%08x", Fnv1a(image));
  EXPECT_EQ(stored[0].marker, expected);
  EXPECT_EQ(g_recorder.Percents(20), (std::vector<int32_t>{0, 20, 50, 70, 100}));
  EXPECT_EQ(g_recorder.Percents(40).back(), 100);
  APINFO ap{};
  ASSERT_EQ(dsc_GetAPInfo(session_, &ap), DSC_OK);
  EXPECT_EQ(ap.version, 0x01090400u);
  EXPECT_STREQ(ap.name, "new-ap");
}

TEST_F(Upload, EachExportUsesItsCode) {
  // dsc_Upgrade and dsc_UpgradeKernel both use code 5, dsc_UpgradeAP uses 8 and dsc_UpgradeFile
  // uses 6. Each call adds exactly one start frame announcing 300 bytes (0x012C). The kernel
  // version comes from the code-5 uploads.
  Start();
  const std::string path = WriteFile("k.rom", Versioned(300, 0x03000000));
  const struct {
    int32_t (*call)(int32_t, const char*);
    uint8_t code;
  } cases[] = {{dsc_Upgrade, 5}, {dsc_UpgradeKernel, 5}, {dsc_UpgradeAP, 8}, {dsc_UpgradeFile, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.code));
    const size_t before = Frames().size();
    ASSERT_EQ(c.call(session_, path.c_str()), DSC_OK);
    ASSERT_EQ(Frames().size(), before + 1);
    EXPECT_EQ(Frames().back(), (Bytes{c.code, 0x01, 0x00, 0x04, 0x00, 0x00, 0x01, 0x2C}));
  }
  KERNELINFO k{};
  ASSERT_EQ(dsc_GetKernelInfo(session_, &k), DSC_OK);
  EXPECT_EQ(k.version, 0x03000000u);
}

TEST_F(Upload, VerdictsMapToResults) {
  const struct {
    const char* keys;
    int32_t (*call)(int32_t, const char*);
    int32_t result;
    bool channel_kept;  // the device's whole verdict ends the upload; anything else closes the channel
  } cases[] = {
      {"", dsc_UpgradeFile, DSC_OK, true},
      {",upload_status=0", dsc_Upgrade, DSC_OK, true},
      {",upload_status=254", dsc_UpgradeAP, DSC_ESTATUS254, true},
      {",upload_status=251", dsc_UpgradeAP, DSC_EINVAL, true},
      {",upload_status=252", dsc_UpgradeAP, DSC_ESTATUS252, true},
      {",upload_status=255", dsc_UpgradeAP, DSC_ESTATUS252, true},
      {",upload_status=253", dsc_UpgradeAP, DSC_ETIMEOUT, true},
      {",upload_status=2", dsc_UpgradeAP, DSC_EFAIL, true},
      {",upload_badlen=1", dsc_UpgradeAP, DSC_EFAIL, false},
      {",cmd_status=8:254", dsc_UpgradeAP, DSC_ESTATUS254, true},
      {",cmd_wrongcode=5", dsc_UpgradeKernel, DSC_EFAIL, false},
  };
  // Each case starts again with its own keys. Status 251 is exported as DSC_EINVAL, 255 like 252,
  // and 253 as a time-out. An unknown status, a reply of the wrong length or a reply with the
  // wrong code gives DSC_EFAIL.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Start(c.keys);
    const std::string path = WriteFile("i.bin", Pattern(700));
    EXPECT_EQ(c.call(session_, path.c_str()), c.result);
    EXPECT_EQ(tarnix::checked_session(session_)->socket != -1, c.channel_kept);
  }
}

TEST_F(Upload, MissingVerdictGivesTimeOut) {
  Start(",upload_noreply=1");
  // All 300 bytes arrive and only the verdict is missing, so the 100 ms upgrade time-out plus the
  // margin ends the wait.
  ASSERT_EQ(dsc_LibSetUpgTimeout(session_, 100), DSC_OK);
  EXPECT_EQ(dsc_UpgradeAP(session_, WriteFile("i.bin", Pattern(300)).c_str()), DSC_ETIMEOUT);
  EXPECT_EQ(UploadBytes(), 300u);
}

TEST_F(Upload, ChecksComeBeforeTheFile) {
  // Before login, a missing file still yields DSC_ENOCHANNEL, so the channel is checked before the
  // file is opened. A null path or an unknown session (256, one past the attached one, or -1) is
  // DSC_EINVAL. After login, a missing path or a directory is DSC_EFILE, and no case sends a
  // frame.
  Start("", false);
  const std::string path = WriteFile("i.bin", Pattern(10));
  EXPECT_EQ(dsc_Upgrade(session_, "/tmp/tarnix-no-such-image"), DSC_ENOCHANNEL) << "the file is not opened";
  EXPECT_EQ(dsc_UpgradeAPKernel(session_, path.c_str()), DSC_ENOCHANNEL);
  EXPECT_EQ(dsc_UpgradeFile(session_, nullptr), DSC_EINVAL);
  EXPECT_EQ(dsc_UpgradeAP(256, path.c_str()), DSC_EINVAL);
  EXPECT_EQ(dsc_UpgradeKernel(session_ + 1, path.c_str()), DSC_EINVAL);
  EXPECT_EQ(dsc_Upgrade_WebKernel(-1, path.c_str(), "abcd"), DSC_EINVAL);
  ASSERT_EQ(dsc_Login(session_, "pw"), DSC_OK);
  EXPECT_EQ(dsc_UpgradeFile(session_, nullptr), DSC_EINVAL);
  EXPECT_EQ(dsc_UpgradeAP(session_, "/tmp/tarnix-no-such-image"), DSC_EFILE);
  EXPECT_EQ(dsc_UpgradeAP(session_, dir_.c_str()), DSC_EFILE) << "a directory";
  EXPECT_EQ(dsc_UpgradeAPKernel(session_, dir_.c_str()), DSC_EFILE);
  EXPECT_TRUE(Frames().empty());
}

TEST_F(Upload, EmptyImageIsAnnouncedWithSizeZero) {
  // A zero-length file is still announced and answered, and stage 20 reports 100 once.
  Start();
  ASSERT_EQ(dsc_UpgradeAP(session_, WriteFile("e.ap", {}).c_str()), DSC_OK);
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x08, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}}));
  EXPECT_EQ(UploadBytes(), 0u);
  EXPECT_EQ(g_recorder.Percents(20), (std::vector<int32_t>{100}));
}

// Once the start frame is answered the device takes what follows as the
// image: an upload that stops there closes the channel, so that the next
// command's frame cannot be stored as image data.
TEST_F(Upload, CancelledUploadClosesTheChannel) {
  Start();
  // The first stage-20 report cancels, before any chunk is sent.
  g_recorder.cancel_stage = 20;
  EXPECT_EQ(dsc_UpgradeAP(session_, WriteFile("i.bin", Pattern(600)).c_str()), DSC_ECANCELLED);
  EXPECT_EQ(UploadBytes(), 0u);
  EXPECT_EQ(dsc_SetName(session_, "next"), DSC_ENOCHANNEL) << "never taken as image data";
  EXPECT_EQ(dsc_Logout(session_), DSC_ENOCHANNEL);
  EXPECT_EQ(Frames().size(), 1u) << "only the start frame";
}

TEST_F(Upload, StalledDeviceMakesTheWritableWaitsEmpty) {
  // Enough to fill the buffers between here and a device that reads nothing for a while.
  const Bytes image = Pattern(8 << 20);
  // With a 100 ms time-out and 8 retries, up to 9 empty waits are allowed, so the upload outlasts
  // the device's 400 ms stall. Stage-20 reports beyond one per chunk plus the last one come from
  // those empty waits. In the second run, a 50 ms time-out with 1 retry cannot outlast a 3000 ms
  // stall.
  Start(",upload_stall_ms=400");
  ASSERT_EQ(dsc_LibSetTimeout(session_, 100, 8), DSC_OK);
  const std::string path = WriteFile("big.bin", image);
  ASSERT_EQ(dsc_UpgradeFile(session_, path.c_str()), DSC_OK);
  EXPECT_GT(g_recorder.Percents(20).size(), image.size() / 256 + 1) << "reports before the empty waits too";
  EXPECT_EQ(UploadBytes(), image.size());

  Start(",upload_stall_ms=3000");
  ASSERT_EQ(dsc_LibSetTimeout(session_, 50, 1), DSC_OK);
  EXPECT_EQ(dsc_UpgradeFile(session_, path.c_str()), DSC_ETIMEOUT);
}

// ---- Firmware files ---------------------------------------------------------

Bytes WithSections(Bytes header, const std::vector<std::pair<uint32_t, Bytes>>& parts) {
  // Copies each part in at its offset and grows the buffer with zeros when needed. A later part
  // overwrites an earlier one where they overlap, and a part may overwrite the header itself.
  for (const auto& [offset, bytes] : parts) {
    if (header.size() < offset + bytes.size()) header.resize(offset + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), header.begin() + offset);
  }
  return header;
}

TEST_F(Upload, FirmwareSectionsShareTheTimeOutThreeToOne) {
  // 8000 ms is split by section length, 3072:1024, into 6000 for the kernel and 2000 for the
  // application. Each progress call records the session's upgrade time-out at that moment, which
  // shows the share is set on the session during each section and 8000 is restored afterwards.
  // Type 1 goes first with code 5 (0x0C00 bytes), then type 3 with code 8 (0x0400 bytes).
  Start();
  ASSERT_EQ(dsc_LibSetUpgTimeout(session_, 8000), DSC_OK);
  const Bytes kernel = Versioned(3072, 0x02050000);
  const Bytes ap = Versioned(1024, 0x01070000, "fw-ap");
  // Section 2 lies before section 1 in the file: the offsets decide.
  const Bytes file = WithSections(Firmware(1, 2000, 3072, 3, 128, 1024), {{2000, kernel}, {128, ap}});
  ASSERT_EQ(dsc_UpgradeAPKernel(session_, WriteFile("f.frm", file).c_str()), DSC_OK);
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x05, 0x01, 0x00, 0x04, 0x00, 0x00, 0x0C, 0x00},
                                          {0x08, 0x01, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00}}));
  const auto stored = Markers("stored:");
  ASSERT_EQ(stored.size(), 2u);
  char expected[2][32];
  std::snprintf(expected[0], 32, "stored:5:%08x", Fnv1a(kernel));
  std::snprintf(expected[1], 32, "stored:8:%08x", Fnv1a(ap));
  EXPECT_EQ(stored[0].marker, expected[0]);
  EXPECT_EQ(stored[1].marker, expected[1]);
  size_t kernel_calls = 0, ap_calls = 0;
  for (const Call& c : g_recorder.calls) {
    if (c.code == 0x80000005u) {
      ++kernel_calls;
      EXPECT_EQ(c.upgrade_timeout, 6000);
    } else if (c.code == 0x80000008u) {
      ++ap_calls;
      EXPECT_EQ(c.upgrade_timeout, 2000);
    }
  }
  EXPECT_GT(kernel_calls, 0u);
  EXPECT_GT(ap_calls, 0u);
  EXPECT_EQ(tarnix::checked_session(session_)->timing.upgrade_timeout, 8000) << "restored";
  KERNELINFO k{};
  APINFO a{};
  ASSERT_EQ(dsc_GetKernelInfo(session_, &k), DSC_OK);
  ASSERT_EQ(dsc_GetAPInfo(session_, &a), DSC_OK);
  EXPECT_EQ(k.version, 0x02050000u);
  EXPECT_EQ(a.version, 0x01070000u);
}

TEST_F(Upload, RefusedFirmwareFilesSendNothing) {
  // Every refused layout ends in DSC_ESTATUS252 with no frame sent and leaves the upgrade time-out
  // at 8000. The layouts are a wrong magic, a file too short for the magic or for the descriptors,
  // and a section type without an upload code.
  Bytes bad_magic = Firmware(1, 96, 4, 3, 100, 4);
  bad_magic[0] = 'X';
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"no magic", WithSections(bad_magic, {{96, Pattern(8)}})},
      {"three bytes", {'*', 'F', 'R'}},
      {"no descriptors", Bytes{'*', 'F', 'R', 'M', 0, 0, 0, 0}},
      {"section type 4", WithSections(Firmware(1, 96, 4, 4, 100, 4), {{96, Pattern(8)}})},
      {"section type 0", WithSections(Firmware(0, 96, 4, 3, 100, 4), {{96, Pattern(8)}})},
  };
  Start();
  ASSERT_EQ(dsc_LibSetUpgTimeout(session_, 8000), DSC_OK);
  for (const auto& c : cases) {
    EXPECT_EQ(dsc_UpgradeAPKernel(session_, WriteFile("bad.frm", c.file).c_str()), DSC_ESTATUS252) << c.what;
    EXPECT_EQ(tarnix::checked_session(session_)->timing.upgrade_timeout, 8000) << c.what;
  }
  EXPECT_TRUE(Frames().empty());
}

// A section that runs past the end of the file is refused before anything
// is sent: once its start frame was answered, the device would store the
// next command frames as the image.
TEST_F(Upload, FirmwareSectionPastTheEndOfTheFileSendsNothing) {
  // In the last case the offset plus the length passes 2^32, so in 32 bits it would wrap to 0x10
  // and appear to fit; it is refused all the same. These cases give DSC_EFILE rather than
  // DSC_ESTATUS252.
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      // Section 1 claims 1000 bytes from 96, the file has 600 of them.
      {"section 1 short", WithSections(Firmware(1, 96, 1000, 3, 96, 10), {{96, Pattern(600)}})},
      {"section 2 short", WithSections(Firmware(1, 96, 10, 3, 106, 1000), {{96, Pattern(600)}})},
      {"offset past the end", WithSections(Firmware(1, 96, 10, 3, 0xFFFFFFF0u, 0x20), {{96, Pattern(600)}})},
  };
  Start();
  ASSERT_EQ(dsc_LibSetUpgTimeout(session_, 8000), DSC_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dsc_UpgradeAPKernel(session_, WriteFile("short.frm", c.file).c_str()), DSC_EFILE);
    EXPECT_EQ(tarnix::checked_session(session_)->timing.upgrade_timeout, 8000);
  }
  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(dsc_SetName(session_, "next"), DSC_OK) << "the channel is still good";
}

// An image that shrinks after it was announced stops the upload after its
// start frame: the channel is closed rather than left to the device as data.
TEST_F(Upload, ImageThatCannotBeReadWholeClosesTheChannel) {
  Start();
  const std::string path = WriteFile("grow.bin", Pattern(100));
  // A FIFO is refused at once, without blocking in the open.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  files_.push_back(fifo);
  EXPECT_EQ(dsc_UpgradeAP(session_, fifo.c_str()), DSC_EFILE);
  EXPECT_TRUE(Frames().empty());

  platform::ReadFile file;
  ASSERT_TRUE(file.open(path.c_str()));
  // Truncated after the open, the file keeps 10 of the 100 bytes the upload announces, so the
  // first chunk of 100 cannot be read whole after the start frame.
  ASSERT_EQ(truncate(path.c_str(), 10), 0);
  transfer::FileSource source(file);
  const tarnix::SessionUse s = tarnix::checked_session(session_);
  {
    // The stream lives only inside this block, so the session's socket is checked after the stream
    // is gone.
    channel::SessionStream stream(*s);
    ASSERT_EQ(stream.status(), kOk);
    EXPECT_EQ(transfer::upload(8, *stream, source, 100, s->timing, transfer::kImageStyle), kFileError);
  }
  EXPECT_EQ(s->socket, -1) << "closed: the device waits for 90 more bytes";
}

TEST_F(Upload, FailingFirstSectionStopsTheFirmwareUpload) {
  // The emulator answers code 5 with status 254, so the kernel section fails and the application
  // section never starts. Only one frame is sent, and the upgrade time-out is restored on this
  // failure too.
  Start(",cmd_status=5:254");
  ASSERT_EQ(dsc_LibSetUpgTimeout(session_, 8000), DSC_OK);
  const Bytes file = WithSections(Firmware(1, 96, 100, 3, 196, 100), {{96, Pattern(200)}});
  EXPECT_EQ(dsc_UpgradeAPKernel(session_, WriteFile("f.frm", file).c_str()), DSC_ESTATUS254);
  EXPECT_EQ(Frames().size(), 1u);
  EXPECT_EQ(tarnix::checked_session(session_)->timing.upgrade_timeout, 8000);
}

TEST_F(Upload, WebKernelChecksSectionOnesHeaderText) {
  // Section 1's first 44 bytes, zero-padded, hold the header text. A null or empty text skips the
  // check, and a mismatch yields DSC_ESTATUS252 before any frame. Section 2 has type 2 and length
  // 0, so a success sends two start frames.
  const struct {
    const char* header;
    const char* text;
    int32_t result;
  } cases[] = {
      {"XYZ", "abcdXYZ", DSC_OK},  {"XY", "abcdXYZ", DSC_OK}, {"XYZW", "abcdXYZ", DSC_ESTATUS252},
      {"XYZW", nullptr, DSC_OK},   {"XYZW", "", DSC_OK},      {"", "abcdXYZ", DSC_OK},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " / " + (c.text ? c.text : "null"));
    Bytes section = Pattern(200);
    std::fill(section.begin(), section.begin() + 44, 0);
    std::memcpy(section.data(), c.header, std::strlen(c.header));
    const Bytes file = WithSections(Firmware(1, 96, 200, 2, 96, 0), {{96, section}});
    const size_t before = Frames().size();
    EXPECT_EQ(dsc_Upgrade_WebKernel(session_, WriteFile("w.frm", file).c_str(), c.text), c.result);
    EXPECT_EQ(Frames().size(), before + (c.result == DSC_OK ? 2 : 0));
  }
  EXPECT_GE(UploadBytes(), 200u);
}

}  // namespace

namespace {

// ---- Bounded waits on a byte-stream pair --------------------------------------
// A stream pair, like the channel's TCP connection: the peer may stop reading,
// or keep a transfer alive with a byte now and then.

class StreamPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    st_.fd = fds_[0];
    g_recorder = Recorder{};
    // With a 50 ms time-out, 2 retries and a 300 ms upgrade time-out, the transfer bound is 300 +
    // 3 × 50 = 450 ms.
    timing_.timeout = 50;
    timing_.retries = 2;
    timing_.proc = RecordProgress;
    timing_.upgrade_timeout = 300;
  }
  void TearDown() override {
    // stop_ is set before the join, so a trickling peer quits within about 20 ms instead of
    // running its full course.
    stop_ = true;
    if (peer_.joinable()) peer_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  // The peer reads the request, announces `announced` bytes after `header`,
  // then sends one byte every 20 ms until the test ends (at most 10 s).
  void Trickle(Bytes header) {
    // The request is awaited for up to 2 s. Any failed receive or send ends the peer early, and
    // MSG_NOSIGNAL keeps a send to a closed end from raising SIGPIPE.
    peer_ = std::thread([this, header] {
      uint8_t request[64];
      pollfd p{fds_[1], POLLIN, 0};
      if (poll(&p, 1, 2000) != 1 || recv(fds_[1], request, sizeof request, 0) <= 0) return;
      if (send(fds_[1], header.data(), header.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(header.size())) return;
      for (int i = 0; i < 500 && !stop_; ++i) {
        // The reply is received on its own before the first data byte comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint8_t b = 0x5a;
        if (send(fds_[1], &b, 1, MSG_NOSIGNAL) != 1) return;
      }
    });
  }

  int fds_[2] = {-1, -1};
  channel::Stream st_;
  Timing timing_;
  std::thread peer_;
  std::atomic<bool> stop_{false};
};

// A device that stops reading cannot hold a send: every send on the channel
// waits for room within the time-out, consults the progress procedure and
// gives up after retry count + 1 empty waits, or at once when cancelled.
TEST_F(StreamPair, SendToAPeerThatStopsReadingIsBounded) {
  int small = 4096;
  // A 4096-byte send buffer and a peer that never reads leave no room for the whole bank. The
  // write therefore ends after retries + 1 = 3 empty waits, each reported under code 0x14 with the
  // top bit set.
  ASSERT_EQ(setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const Bytes data = Pattern(bank::kBankSize);
  uint8_t request[bank::kWriteRequestSize];
  const uint8_t bank_field[4] = {1, 0, 0, 0};
  bank::encode_write(request, bank::kBankSize, bank_field);
  const uint32_t t0 = platform::tick_ms();
  EXPECT_EQ(bank::write(st_, timing_, request, data.data(), bank::kBankSize), kTimeout);
  EXPECT_LT(platform::tick_diff(platform::tick_ms(), t0), 2000u);
  EXPECT_FALSE(st_.in_step) << "half a write: the channel cannot be used again";
  ASSERT_EQ(g_recorder.calls.size(), 3u);
  for (const Call& c : g_recorder.calls) EXPECT_EQ(c.code, 0x80000014u);

  // A frame exchange whose request does not fit either; then a cancel.
  const Bytes frame = Pattern(1 << 20);
  g_recorder = Recorder{};
  size_t got = 0;
  uint8_t reply[4];
  EXPECT_EQ(channel::frame_exchange(16, st_, frame.data(), frame.size(), reply, sizeof reply, timing_, &got), kTimeout);
  EXPECT_EQ(g_recorder.calls.size(), 3u);
  // With cancel_stage 0, the first report of the stalled frame exchange returns 0, so it stops
  // after one call.
  g_recorder = Recorder{};
  g_recorder.cancel_stage = 0;
  EXPECT_EQ(channel::frame_exchange(16, st_, frame.data(), frame.size(), reply, sizeof reply, timing_, &got),
            kCancelled);
  EXPECT_EQ(g_recorder.calls.size(), 1u);
}

// A download or bank read kept alive by a trickle of bytes (each arriving well
// within the time-out) ends at the transfer bound: the upgrade time-out plus
// retry count + 1 time-outs, 450 ms here, instead of after 100000 bytes.
TEST_F(StreamPair, TrickleOfDownloadDataEndsAtTheTransferBound) {
  // The peer announces 100000 bytes (0x0186A0) but sends one byte every 20 ms, each well within
  // the 50 ms time-out, so only the 450 ms bound ends the download.
  EXPECT_EQ(timing_.transfer_bound_ms(), 450u);
  Trickle({12, 1, 0, 4, 0, 1, 0x86, 0xa0});  // 100000 bytes announced
  auto buffer = std::make_unique<uint8_t[]>(100000);
  const uint32_t t0 = platform::tick_ms();
  EXPECT_EQ(transfer::download(12, st_, buffer.get(), 100000, timing_, nullptr), kTimeout);
  const uint32_t spent = platform::tick_diff(platform::tick_ms(), t0);
  EXPECT_GE(spent, 400u);
  EXPECT_LT(spent, 2000u);
  EXPECT_FALSE(st_.in_step);
}

TEST_F(StreamPair, TrickleOfBankDataEndsAtTheTransferBound) {
  // As with the download, only the transfer bound ends this read, and the stream is left out of
  // its step.
  Trickle({21, 0, 0, 4, 0, 0, 0x80, 0x00});  // a bank read reply announcing 32768 bytes
  auto info = std::make_unique<APCONFIGBANKINFO>();
  uint8_t request[bank::kReadRequestSize] = {};
  const uint32_t t0 = platform::tick_ms();
  EXPECT_EQ(bank::read(st_, timing_, request, {info->data, sizeof info->data, timing_.wait_ms(), &info->size}),
            kTimeout);
  EXPECT_LT(platform::tick_diff(platform::tick_ms(), t0), 2000u);
  EXPECT_FALSE(st_.in_step);
}

}  // namespace
