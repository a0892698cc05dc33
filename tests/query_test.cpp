// Queries against the emulator on loopback, in the test's private network
// namespace: request bytes, argument checks, reply decoding, failures.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "support/device_session.h"
#include "tarnix.h"

namespace {

using test_support::Bytes;
using test_support::Text;

// This is the same address as kDevice, in network byte order, as DSINFO fields hold it.
const uint32_t kDeviceIp = inet_addr("127.0.0.2");
// Queries need no password.
const test_support::LoopbackDevice kDevice{"q", "127.0.0.2", 0x0a, 0x80004012u, 0x4512, ""};

class Query : public test_support::DeviceSession {
 protected:
  // The device is set in the constructor, so every DeviceSession::Start of this fixture uses it.
  Query() { device_ = kDevice; }
  // Starts the emulator with extra keys for the device, attaches it.
  void Start(const std::string& keys = "") { DeviceSession::Start(keys, false); }
};

TEST_F(Query, RequestsCarryTheQueryHeaderAndTheirArguments) {
  Start();
  int32_t i32 = 0, i32b = 0;
  uint32_t u32 = 0, u32b = 0;
  char text[40];
  IFCONFIGINFO ifs[64];
  NETSTATINFO conns[256];
  IPFILTERINFO filters[16];
  PPPSTATUSINFO ppp[16];
  ROUTINGINFO routes[32];
  TIMEINFO time{};
  // Arguments are encoded per command. Locate 0x12345 sends the low 16 bits little-endian (45 23);
  // PHYStatus 0x1ff sends one byte (ff); IfConfig 1 sends big-endian (00 01); Netstat 256 sends 01
  // 00; IPFilter 0x103 sends 03.
  const test_support::QueryCall cases[] = {
      {"Locate", [](int32_t s) { return dsc_Locate(s, 0x12345); }, 0x02, {0x45, 0x23}},
      {"GetName", [&](int32_t s) { return dsc_GetName(s, text); }, 0x10, {}},
      {"GetTime", [&](int32_t s) { return dsc_GetTime(s, &time); }, 0x1a, {}},
      {"GetTimeZone", [&](int32_t s) { return dsc_GetTimeZone(s, &i32, &i32b); }, 0x1c, {}},
      {"GetIP 255", [&](int32_t s) { return dsc_GetIP(s, 255, &u32); }, 0x21, {0xff, 0x00}},
      {"GetNetmask 7", [&](int32_t s) { return dsc_GetNetmask(s, 7, &u32); }, 0x22, {0x07, 0x00}},
      {"GetGateway 64", [&](int32_t s) { return dsc_GetGateway(s, 64, &u32); }, 0x23, {0x40, 0x00}},
      {"GetIPConfig 0", [&](int32_t s) { return dsc_GetIPConfig(s, 0, &i32); }, 0x24, {0x00, 0x00}},
      {"GetDNS 1", [&](int32_t s) { return dsc_GetDNS(s, 1, &u32, &u32b); }, 0x27, {0x01, 0x00}},
      {"GetPHYStatus 0x1ff", [&](int32_t s) {
         PHYSTATUSINFO phy;
         return dsc_GetPHYStatus(s, 0x1ff, &phy);
       }, 0x2a, {0xff}},
      {"GetModemSetting", [&](int32_t s) { return dsc_GetModemSetting(s, text); }, 0x65, {}},
      {"GetIfConfig 1", [&](int32_t s) { return dsc_GetIfConfig(s, 1, &i32, ifs); }, 0x26, {0x00, 0x01}},
      {"GetNetstat 256", [&](int32_t s) { return dsc_GetNetstat(s, 256, &i32, conns); }, 0x14, {0x01, 0x00}},
      {"GetNetstat_ex 5", [&](int32_t s) { return dsc_GetNetstat_ex(s, 5, &i32, conns); }, 0x1d,
       {0x00, 0x05, 0x00, 0x00}},
      {"GetIPFilter 0x103", [&](int32_t s) { return dsc_GetIPFilter(s, 0x103, &i32, filters); }, 0x51, {0x03}},
      {"GetPPPStatus 5", [&](int32_t s) { return dsc_GetPPPStatus(s, 5, ppp); }, 0x71, {0x05, 0, 0, 0}},
      {"GetRouting", [&](int32_t s) { return dsc_GetRouting(s, &i32, routes); }, 0x73, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = devsim_->Received().size();
    EXPECT_EQ(c.call(session_), DSC_OK);
    const auto rx = devsim_->Received();
    // Each query must send exactly one datagram.
    ASSERT_EQ(rx.size(), before + 1);
    const Bytes& req = rx.back().bytes;
    // Byte 3 is the request length, 20 header bytes plus the arguments; Locate gives 22. The
    // application ID 0x80004012 goes little-endian, and model 0x4512 appears as 12 45.
    Bytes want = {c.code, 0x00, 0x00, static_cast<uint8_t>(20 + c.args.size()), 0, 0, 0, 0,
                  0x12, 0x40, 0x00, 0x80,                // application ID
                  0x12, 0x45,                            // model code
                  0x02, 0x00, 0x5e, 0x00, 0x00, 0x0a};  // MAC
    want.insert(want.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(req, want);
  }
}

TEST_F(Query, BadArgumentsAreRefusedBeforeAnyDatagram) {
  Start();
  uint32_t u32 = 0;
  int32_t i32 = 0;
  char text[40];
  IFCONFIGINFO ifs[64];
  NETSTATINFO conns[256];
  PPPSTATUSINFO ppp[16];
  PPPSTATISTICINFO pstat[16];
  ROUTINGINFO routes[32];
  const struct {
    const char* what;
    std::function<int32_t()> call;
  } cases[] = {
      {"GetIP 65", [&] { return dsc_GetIP(session_, 65, &u32); }},
      {"GetIP -1", [&] { return dsc_GetIP(session_, -1, &u32); }},
      {"GetIPLocation 254", [&] {
         IPLOCATIONINFO l;
         return dsc_GetIPLocation(session_, 254, &l);
       }},
      {"GetIP null", [&] { return dsc_GetIP(session_, 0, nullptr); }},
      {"GetDNS second null", [&] { return dsc_GetDNS(session_, 0, &u32, nullptr); }},
      {"GetTimeZone null", [&] { return dsc_GetTimeZone(session_, nullptr, &i32); }},
      {"GetName null", [&] { return dsc_GetName(session_, nullptr); }},
      {"GetDSINFO null", [&] { return dsc_GetDSINFO(session_, nullptr); }},
      {"GetIfConfig 0", [&] { return dsc_GetIfConfig(session_, 0, &i32, ifs); }},
      {"GetIfConfig 65", [&] { return dsc_GetIfConfig(session_, 65, &i32, ifs); }},
      {"GetNetstat 257", [&] { return dsc_GetNetstat(session_, 257, &i32, conns); }},
      {"GetNetstat_ex 0", [&] { return dsc_GetNetstat_ex(session_, 0, &i32, conns); }},
      {"GetNetstat got null", [&] { return dsc_GetNetstat(session_, 1, nullptr, conns); }},
      {"GetPPPStatus 17", [&] { return dsc_GetPPPStatus(session_, 17, ppp); }},
      {"GetPPPStatistic -1", [&] { return dsc_GetPPPStatistic(session_, -1, pstat); }},
      {"GetRouting count null", [&] { return dsc_GetRouting(session_, nullptr, routes); }},
      {"GetIPFilter null", [&] { return dsc_GetIPFilter(session_, 0, &i32, nullptr); }},
      {"free session", [&] { return dsc_GetName(session_ + 1, text); }},
      {"session 256", [&] { return dsc_GetName(256, text); }},
  };
  // Every refused case returns DSC_EINVAL without sending anything.
  for (const auto& c : cases) EXPECT_EQ(c.call(), DSC_EINVAL) << c.what;
  // A query afterwards proves the emulator was listening all along.
  EXPECT_EQ(dsc_GetName(session_, text), DSC_OK);
  // The one datagram received is the valid query just above, so none of the refused cases sent
  // anything.
  EXPECT_EQ(devsim_->Received().size(), 1u);
}

TEST_F(Query, NamesArePaddedToThirtyNineBytes) {
  const struct {
    std::string name;
    size_t chars;
  } cases[] = {{"abc", 3}, {std::string(45, 'n'), 39}, {std::string(39, 'x'), 39}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    // The payload is given for code 16 (0x10), the GetName query. Each case starts a new emulator,
    // because replies are fixed when it starts.
    Start(Payload(16, Bytes(c.name.begin(), c.name.end())));
    char out[48];
    std::memset(out, 0xaa, sizeof out);
    ASSERT_EQ(dsc_GetName(session_, out), DSC_OK);
    EXPECT_EQ(std::string(out, c.chars), c.name.substr(0, c.chars));
    for (size_t i = c.chars; i < 39; ++i) EXPECT_EQ(out[i], '\0') << i;
    // The sentinel at byte 39 stays, so a 39-character name gets no terminator within the 39 bytes
    // written.
    EXPECT_EQ(static_cast<uint8_t>(out[39]), 0xaa) << "exactly 39 bytes are written";
    dsc_Detach(session_);
    // Detaching and resetting at the end of each pass lets the next Start bring up a new emulator
    // on the same address.
    devsim_.reset();
  }
}

TEST_F(Query, APInfoClearsTheNameAndKeepsBytes50And51) {
  // The offsets in the comments are frame offsets. Fields land at the frame offset minus 20: frame
  // byte 64 becomes value44, and 66 and 69 become byte46 and byte49.
  Bytes p = Text("ap", 40);               // 20-59 name
  p.insert(p.end(), {0x04, 0x03, 0x02, 0x01});   // 60 version
  p.insert(p.end(), {0x34, 0x12});               // 64
  p.insert(p.end(), {0x46, 0x47, 0x48, 0x49});   // 66-69
  p.insert(p.end(), {0x70, 0x71});               // 70-71, unused
  p.insert(p.end(), {0x78, 0x56, 0x34, 0x12});   // 72
  Start(Payload(21, p));
  APINFO info;
  std::memset(&info, 0xee, sizeof info);
  // A longer old name shows that the read clears the whole name field, not just the bytes it
  // copies.
  std::strcpy(info.name, "a much longer old name");
  ASSERT_EQ(dsc_GetAPInfo(session_, &info), DSC_OK);
  EXPECT_STREQ(info.name, "ap");
  for (size_t i = 2; i < sizeof info.name; ++i) EXPECT_EQ(info.name[i], '\0');
  EXPECT_EQ(info.version, 0x01020304u);
  EXPECT_EQ(info.value44, 0x1234);
  EXPECT_EQ(info.byte46, 0x46);
  EXPECT_EQ(info.byte49, 0x49);
  // Struct bytes 50–51 keep the 0xee fill, so frame bytes 70–71 are never copied.
  EXPECT_EQ(info.unwritten50[0], 0xee);
  EXPECT_EQ(info.unwritten50[1], 0xee);
  EXPECT_EQ(info.value52, 0x12345678u);
}

TEST_F(Query, SnmpTradesTheMiddleBlocks) {
  // The payload is one setting byte, three more bytes, then four 40-byte text blocks A, B, C and
  // D.
  Bytes p = {0x07, 0x21, 0x22, 0x23};
  for (const char* t : {"A", "B", "C", "D"}) {
    const Bytes block = Text(t, 40);
    p.insert(p.end(), block.begin(), block.end());
  }
  Start(Payload(40, p));
  SNMPINFO info;
  std::memset(&info, 0xee, sizeof info);
  ASSERT_EQ(dsc_GetSNMP(session_, &info), DSC_OK);
  EXPECT_EQ(info.setting, 0x07);
  EXPECT_EQ(info.unwritten1[0], 0xee);
  EXPECT_STREQ(info.text[0], "A");
  // On decoding, the two middle blocks trade places: the struct holds A, C, B, D.
  EXPECT_STREQ(info.text[1], "C");
  EXPECT_STREQ(info.text[2], "B");
  EXPECT_STREQ(info.text[3], "D");
}

TEST_F(Query, ValuesAreDecodedFromTheirBytes) {
  // Each payload is registered for its reply code. Time zone bytes f0 f1 ff ff form 0xfffff1f0
  // little-endian, which is -3600 as signed, and the next four bytes give index 5.
  Start(Payload(18, {0x00, 0x01}) + Payload(24, {0x01, 0x00}) + Payload(36, {0x02}) +
        Payload(28, {0xf0, 0xf1, 0xff, 0xff, 0x05, 0x00, 0x00, 0x00}) +
        Payload(39, {10, 0, 0, 1, 10, 0, 0, 2}) + Payload(101, {'M'}) +
        Payload(37, [] {
          Bytes b = Text("here", 40);
          b.insert(b.end(), {0x01, 0x02, 0x03, 0x04});
          return b;
        }()));
  int32_t v = -1;
  ASSERT_EQ(dsc_GetWatchdog(session_, &v), DSC_OK);
  EXPECT_EQ(v, 1) << "0x0100 is on";
  ASSERT_EQ(dsc_GetEnvironmentMode(session_, &v), DSC_OK);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(dsc_GetIPConfig(session_, 0, &v), DSC_OK);
  // The single reply byte 02 comes back as 2.
  EXPECT_EQ(v, 2);
  int32_t offset = 0, index = 0;
  ASSERT_EQ(dsc_GetTimeZone(session_, &offset, &index), DSC_OK);
  EXPECT_EQ(offset, -3600);
  EXPECT_EQ(index, 5);
  uint32_t a = 0, b = 0;
  ASSERT_EQ(dsc_GetDNS(session_, 0, &a, &b), DSC_OK);
  // The two DNS addresses are copied in network byte order, as inet_addr produces them.
  EXPECT_EQ(a, inet_addr("10.0.0.1"));
  EXPECT_EQ(b, inet_addr("10.0.0.2"));
  char modem = 0;
  ASSERT_EQ(dsc_GetModemSetting(session_, &modem), DSC_OK);
  EXPECT_EQ(modem, 'M');
  IPLOCATIONINFO loc;
  std::memset(&loc, 'z', sizeof loc);
  ASSERT_EQ(dsc_GetIPLocation(session_, 0, &loc), DSC_OK);
  EXPECT_STREQ(loc.text, "here");
  EXPECT_EQ(loc.text[5], 'z') << "bytes after the terminator keep their values";
  // The two 16-bit values after the 40-byte text are little-endian: bytes 01 02 give 0x0201 and 03
  // 04 give 0x0403.
  EXPECT_EQ(loc.value40, 0x0201);
  EXPECT_EQ(loc.value42, 0x0403);
}

TEST_F(Query, ShortReplyReadsAsZerosAndLongReplyIsCut) {
  // Every reply is cut to 22 bytes. Kernel fields beyond the two surviving payload bytes then read
  // as zero instead of keeping the 0xee fill.
  Start(",truncate=22");  // only two payload bytes of every reply survive
  KERNELINFO k;
  std::memset(&k, 0xee, sizeof k);
  ASSERT_EQ(dsc_GetKernelInfo(session_, &k), DSC_OK);
  EXPECT_EQ(k.value4 | k.value8 | k.flags | k.value14, 0u);
  MAILALERTINFO mail;
  ASSERT_EQ(dsc_GetMailAlert(session_, &mail), DSC_OK);
  // The last byte of the last mail block reads 0.
  EXPECT_EQ(mail.blocks[4][63], 0);
}

TEST_F(Query, FailedQueriesLeaveOutputsUntouched) {
  // Both a device that never answers and a device answering with status 1 end in DSC_ETIMEOUT
  // under the 50 ms timeout.
  for (const char* fault : {",silent=1", ",status=1"}) {
    SCOPED_TRACE(fault);
    Start(fault);
    ASSERT_EQ(dsc_LibSetTimeout(session_, 50, 1), DSC_OK);
    TIMEINFO t;
    std::memset(&t, 0x5a, sizeof t);
    EXPECT_EQ(dsc_GetTime(session_, &t), DSC_ETIMEOUT);
    for (size_t i = 0; i < sizeof t; ++i) EXPECT_EQ(reinterpret_cast<uint8_t*>(&t)[i], 0x5a);
    IFCONFIGINFO ifs[2];
    std::memset(ifs, 0x5a, sizeof ifs);
    int32_t got = 77;
    EXPECT_EQ(dsc_GetIfConfig(session_, 2, &got, ifs), DSC_ETIMEOUT);
    // The entry count stays as it was on failure, as well as the entries.
    EXPECT_EQ(got, 77);
    EXPECT_EQ(ifs[1].gateway, 0x5a5a5a5au) << "not cleared on failure";
    dsc_Detach(session_);
    devsim_.reset();
  }
}

uint32_t g_progress_code = 0;
// The procedure records the code it was given and returns 0, which makes the query end with
// DSC_ECANCELLED.
int32_t DSC_CALL CancelAtOnce(uint32_t code, int32_t, int32_t, int32_t) {
  g_progress_code = code;
  return 0;
}

TEST_F(Query, ProgressProcedureCancelsWithTheQueryCode) {
  Start();
  ASSERT_EQ(dsc_LibSetProc(session_, CancelAtOnce, 0), DSC_OK);
  char name[40];
  EXPECT_EQ(dsc_GetName(session_, name), DSC_ECANCELLED);
  // The code passed to the procedure is the query's code: 0x10 for GetName.
  EXPECT_EQ(g_progress_code, 0x10u);
  // The procedure is removed before the test ends, so it is not called for any later exchange.
  ASSERT_EQ(dsc_LibSetProc(session_, nullptr, 0), DSC_OK);
}

// ---- The identity query -------------------------------------------------

TEST_F(Query, GetDSINFOCompletesARecordHoldingOnlyTheAddress) {
  Start(",reported=10.9.8.7");
  DSINFO bare{};
  // Only the address fields are known; the identity query must fill in the rest.
  bare.flags = DSC_FLAG_DIRECT;
  bare.device_ip = kDeviceIp;
  bare.local_ip = inet_addr("127.0.0.1");
  ASSERT_EQ(dsc_GetDSINFO(session_, &bare), DSC_OK);
  const DSINFO want = [] {
    DSINFO d = kDevice.Record();
    d.reported_ip = inet_addr("10.9.8.7");
    return d;
  }();
  // The completed record equals the device's full record, with the reported address the emulator
  // was told to give.
  EXPECT_EQ(std::memcmp(&bare, &want, sizeof want), 0);
  const auto rx = devsim_->Received();
  ASSERT_EQ(rx.size(), 1u);
  // The request is just the 8-byte header with code 0x01 and length 8, with no application ID,
  // model or MAC.
  EXPECT_EQ(rx[0].bytes, (Bytes{0x01, 0x00, 0x00, 0x08, 0, 0, 0, 0}));

  // The session keeps the completed record: a query with its identity works.
  int32_t mode = -1;
  EXPECT_EQ(dsc_GetEnvironmentMode(session_, &mode), DSC_OK);
}

TEST_F(Query, GetDSINFOKeepsKnownFieldsAndRestoresOnFailure) {
  Start();
  DSINFO wrong_mac = kDevice.Record();
  // One changed MAC bit makes the identity query fail with DSC_EFAIL.
  wrong_mac.mac[5] ^= 1;
  wrong_mac.reported_ip = inet_addr("1.2.3.4");
  DSINFO given = wrong_mac;
  EXPECT_EQ(dsc_GetDSINFO(session_, &given), DSC_EFAIL);
  EXPECT_EQ(std::memcmp(&given, &wrong_mac, sizeof given), 0) << "the caller's record is not written";

  // The session's previous record is back: its identity still reaches the device.
  int32_t mode = -1;
  // After the failure, the session's earlier record is back in use, so a query with its identity
  // still succeeds.
  EXPECT_EQ(dsc_GetEnvironmentMode(session_, &mode), DSC_OK);

  // A known reported address is kept as it is.
  DSINFO known = kDevice.Record();
  known.reported_ip = inet_addr("1.2.3.4");
  ASSERT_EQ(dsc_GetDSINFO(session_, &known), DSC_OK);
  // A reported address already set in the caller's record is kept instead of being replaced.
  EXPECT_EQ(known.reported_ip, inet_addr("1.2.3.4"));

  // A time-out restores too.
  ASSERT_EQ(dsc_LibSetTimeout(session_, 50, 1), DSC_OK);
  DSINFO elsewhere = kDevice.Record();
  elsewhere.device_ip = inet_addr("127.0.0.9");
  EXPECT_EQ(dsc_GetDSINFO(session_, &elsewhere), DSC_ETIMEOUT);
  EXPECT_EQ(dsc_GetEnvironmentMode(session_, &mode), DSC_OK);
}

// ---- Table queries ----------------------------------------------------------

// A table reply payload: count as the key has it, then entries from byte 24.
Bytes Table(bool count16, size_t count, size_t entries, size_t size, uint8_t extra = 0) {
  // The first four bytes are the count, as 16-bit little-endian in bytes 0–1 or as one byte at 1
  // with `extra` at byte 2. Byte j of entry i is 0x10 × (i + 1) + j, so entry 3, byte 14 is 0x4e.
  Bytes p(4, 0);
  if (count16) {
    p[0] = static_cast<uint8_t>(count);
    p[1] = static_cast<uint8_t>(count >> 8);
  } else {
    p[1] = static_cast<uint8_t>(count);
    p[2] = extra;
  }
  for (size_t i = 0; i < entries; ++i)
    for (size_t j = 0; j < size; ++j) p.push_back(static_cast<uint8_t>(0x10 * (i + 1) + j));
  return p;
}

TEST_F(Query, InterfacesAndConnectionsAreCappedAndTheRestCleared) {
  // Three interfaces are sent but only one is asked for. Four connections are sent and ten are
  // asked for.
  Start(Payload(38, Table(true, 3, 3, 16)) + Payload(20, Table(true, 4, 4, 16)));
  IFCONFIGINFO ifs[2];
  std::memset(ifs, 0xee, sizeof ifs);
  int32_t got = -1;
  ASSERT_EQ(dsc_GetIfConfig(session_, 1, &got, ifs), DSC_OK);
  EXPECT_EQ(got, 1);
  // Entry 0's bytes 10 11 give number 0x1110, little-endian.
  EXPECT_EQ(ifs[0].number, 0x1110);
  EXPECT_EQ(ifs[1].number, 0xeeee) << "only count entries are touched";

  NETSTATINFO conns[10];
  std::memset(conns, 0xee, sizeof conns);
  ASSERT_EQ(dsc_GetNetstat(session_, 10, &got, conns), DSC_OK);
  EXPECT_EQ(got, 4);
  // Entry 3's bytes 40 41 42 43 give 0x43424140, little-endian.
  EXPECT_EQ(conns[3].value0, 0x43424140u);
  EXPECT_EQ(conns[3].byte14, 0x4e);
  EXPECT_EQ(conns[3].zero15, 0) << "byte 15 is never copied";
  // Entries beyond the reply's count are cleared up to the count asked for.
  for (int i = 4; i < 10; ++i) EXPECT_EQ(conns[i].value0 | conns[i].byte14, 0u) << i;
}

// The whole table in one reply: 256 entries need a datagram of 4120 bytes,
// beyond the 2048 bytes that other replies are held to.
TEST_F(Query, NetstatTakesAFullTableInOneReply) {
  // The counts 126, 127, 200 and 256 are each read from a fresh emulator that holds all 256
  // entries on one page.
  for (const int32_t count : {126, 127, 200, 256}) {
    SCOPED_TRACE(count);
    // The previous pass's emulator is gone before the next one starts.
    devsim_.reset();  // one emulator on the address at a time
    Start(",netstat=256,netstat_page=256");
    std::vector<NETSTATINFO> conns(static_cast<size_t>(count));
    int32_t got = -1;
    ASSERT_EQ(dsc_GetNetstat(session_, count, &got, conns.data()), DSC_OK);
    EXPECT_EQ(got, count);
    ASSERT_EQ(dsc_GetNetstat_ex(session_, count, &got, conns.data()), DSC_OK);
    EXPECT_EQ(got, count);
  }
}

TEST_F(Query, NetstatPagesFollowTheContinuation) {
  // 100 connections are asked for with pages of 40, so three requests are needed.
  Start(",netstat=100,netstat_page=40");
  NETSTATINFO conns[100];
  int32_t got = -1;
  ASSERT_EQ(dsc_GetNetstat_ex(session_, 100, &got, conns), DSC_OK);
  EXPECT_EQ(got, 100);
  const auto rx = devsim_->Received();
  ASSERT_EQ(rx.size(), 3u);
  // The count asked for falls from 100 to 60 to 20 as pages arrive. Byte 2 carries the
  // continuation taken from the previous reply.
  const uint8_t want[3][4] = {{0, 100, 0, 0}, {0, 60, 2, 0}, {0, 20, 3, 0}};  // wanted (big-endian), page
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Bytes(rx[i].bytes.begin() + 20, rx[i].bytes.end()), Bytes(want[i], want[i] + 4));
}

TEST_F(Query, NetstatPagingEndsOnContinuationZeroOrAnEmptyPage) {
  const struct {
    const char* what;
    Bytes reply;
    int32_t count;
    int32_t got;
    size_t requests;
  } cases[] = {
      {"continuation 0", Table(true, 2, 2, 16), 10, 2, 1},
      {"endless continuation without entries", [] {
         Bytes b = Table(true, 0, 0, 0);
         // Byte 2 of the reply is the continuation. A non-zero value with no entries must still
         // end the paging.
         b[2] = 5;
         return b;
       }(), 10, 0, 1},
      {"endless continuation, one entry a page", [] {
         Bytes b = Table(true, 1, 1, 16);
         b[2] = 5;
         // With one entry per page and an endless continuation, paging stops once the 3 entries
         // asked for have arrived, after 3 requests.
         return b;
       }(), 3, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start(Payload(29, c.reply));
    NETSTATINFO conns[10];
    int32_t got = -1;
    ASSERT_EQ(dsc_GetNetstat_ex(session_, c.count, &got, conns), DSC_OK);
    EXPECT_EQ(got, c.got);
    EXPECT_EQ(devsim_->Received().size(), c.requests);
    dsc_Detach(session_);
    devsim_.reset();
  }
}

TEST_F(Query, FilterPppAndRoutingCopySelectedEntries) {
  // The filter table has 20 entries of 12 bytes and setting 0x33 in byte 2. The PPP table has 5
  // entries, and the routing table has 40 entries of 20 bytes.
  Start(Payload(81, Table(false, 20, 20, 12, 0x33)) + Payload(113, Table(false, 5, 5, 12)) +
        Payload(115, Table(false, 40, 40, 20)));
  IPFILTERINFO filters[17];
  std::memset(filters, 0xee, sizeof filters);
  int32_t setting = -1;
  ASSERT_EQ(dsc_GetIPFilter(session_, 3, &setting, filters), DSC_OK);
  EXPECT_EQ(setting, 0x33);
  EXPECT_EQ(filters[0].data[0], 0x10);
  EXPECT_EQ(filters[1].data[0], 0xee) << "a named index copies one entry";
  ASSERT_EQ(dsc_GetIPFilter(session_, 0, &setting, filters), DSC_OK);
  // Entry 15's byte 1 is 0x10 × 16 + 1 = 0x101, which as one byte is 0x01.
  EXPECT_EQ(filters[15].data[1], 0x01);  // entry 15, byte 1
  EXPECT_EQ(filters[16].data[0], 0xee) << "capped at 16";

  PPPSTATUSINFO ppp[16];
  std::memset(ppp, 0xee, sizeof ppp);
  ASSERT_EQ(dsc_GetPPPStatus(session_, 0, ppp), DSC_OK);
  EXPECT_EQ(ppp[4].data[0], 0x50);
  // The PPP read copies the five entries and leaves the rest of the array untouched.
  EXPECT_EQ(ppp[5].data[0], 0xee) << "not cleared";

  ROUTINGINFO routes[33];
  std::memset(routes, 0xee, sizeof routes);
  int32_t count = -1;
  ASSERT_EQ(dsc_GetRouting(session_, &count, routes), DSC_OK);
  // The 40 routes are capped at 32. Both the count and the copied entries stop there, so
  // routes[32] keeps its fill.
  EXPECT_EQ(count, 32);
  EXPECT_EQ(routes[32].data[0], 0xee);
}

}  // namespace
