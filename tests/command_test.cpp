// Configuration commands over the session channel, against the emulator on
// loopback: exact frames, the order of the checks, refusals and time-outs.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "support/device_session.h"
#include "tarnix.h"

namespace {

using test_support::Bytes;
using test_support::Cat;
using test_support::Text;

// inet_addr gives network byte order, so the address bytes sit in dotted order in memory, as in
// the frames (192, 168, 1, 1).
uint32_t Ip(const char* dotted) { return inet_addr(dotted); }

// Fixture for one emulated device. Start logs in by default, so most tests send commands at once;
// Start("", false) stays logged out.
class Command : public test_support::DeviceSession {
 protected:
  Command() {
    device_.name = "c";
    device_.mac_last = 0x0c;
  }
  void TearDown() override {
    // The procedure outlives the session and would reach the next test's one.
    if (session_ >= 0) dsc_LibSetProc(session_, nullptr, 0);
    DeviceSession::TearDown();
  }
};

TEST_F(Command, FramesCarryTheirPayloads) {
  Start();
  IPLOCATIONINFO loc{};
  std::strcpy(loc.text, "loc");
  // Bytes after the terminator are not sent. The text goes out as a 40-byte zero-padded field.
  loc.text[10] = 'x';  // after the terminator: not sent
  loc.value40 = 0x0201;
  loc.value42 = 0x0403;
  SNMPINFO snmp{};
  snmp.setting = 7;
  snmp.unwritten1[0] = 9;  // not sent
  std::strcpy(snmp.text[0], "W");
  std::strcpy(snmp.text[1], "A");
  std::strcpy(snmp.text[2], "B");
  std::strcpy(snmp.text[3], "Z");
  MAILALERTINFO mail{};
  std::strcpy(mail.text, "m");
  mail.text[5] = 'x';
  mail.value40 = 0x11223344;
  // Only the fifth block is set. The four before it become the 256 zero bytes of the expected
  // frame and this one a 64-byte field, so the length is 40 + 4 + 256 + 64 = 364, that is 0x01
  // 0x6c.
  std::strcpy(mail.blocks[4], "last");
  const ALERTINFO alert = {{1, 2, 3}};
  const CMDSTATEINFO state = {{0x04030201u, 0x08070605u}};
  const unsigned char phy[2] = {0xab, 0xcd};
  const std::string name39(39, 'n');
  // Each case names the call, runs it on the session, and gives the exact frame the device must
  // receive: the code, a 0x01 byte, a two-byte length with the high byte first, then the payload.
  const struct {
    const char* what;
    std::function<int32_t(int32_t)> call;
    // Wide arguments keep only their low byte (0x102 gives 0x02, 0x1ff gives 0xff). SetTimeZone's
    // -3600 goes out low byte first as f0 f1 ff ff. SetSNMP sends texts W, B, A, Z, swapping the
    // second and third, in 4 + 4 × 40 = 164 bytes (0xa4).
    Bytes frame;
  } cases[] = {
      {"SetNetmask", [](int32_t s) { return dsc_SetNetmask(s, 1, Ip("255.255.255.0")); },
       {0x22, 0x01, 0x00, 0x06, 0xff, 0xff, 0xff, 0x00, 0x01, 0x00}},
      {"SetIP", [](int32_t s) { return dsc_SetIP(s, 0, Ip("192.168.1.1")); },
       {0x21, 0x01, 0x00, 0x06, 192, 168, 1, 1, 0x00, 0x00}},
      {"SetGateway 255", [](int32_t s) { return dsc_SetGateway(s, 255, Ip("10.0.0.0")); },
       {0x23, 0x01, 0x00, 0x06, 10, 0, 0, 0, 0xff, 0x00}},
      {"SetIPConfig", [](int32_t s) { return dsc_SetIPConfig(s, 255, 0x102); }, {0x24, 0x01, 0x00, 0x03, 0xff, 0x00, 0x02}},
      {"SetDNS", [](int32_t s) { return dsc_SetDNS(s, 1, Ip("10.0.0.1"), Ip("10.0.0.2")); },
       {0x27, 0x01, 0x00, 0x0c, 0x01, 0x00, 0x00, 0x00, 10, 0, 0, 1, 10, 0, 0, 2}},
      {"SaveAndRestart", [](int32_t s) { return dsc_SaveAndRestart(s); }, {0x02, 0x01, 0x00, 0x02, 0x00, 0x00}},
      {"Restart", [](int32_t s) { return dsc_Restart(s); }, {0x02, 0x01, 0x00, 0x02, 0x02, 0x00}},
      {"RunOrStopUserAp", [](int32_t s) { return dsc_RunOrStopUserAp(s, 0x301); }, {0x09, 0x01, 0x00, 0x01, 0x01}},
      {"ClearUserAP", [](int32_t s) { return dsc_ClearUserAP(s); }, {0x0e, 0x01, 0x00, 0x00}},
      {"SetSDKDevFlag", [](int32_t s) { return dsc_SetSDKDevFlag(s, 1); }, {0x0f, 0x01, 0x00, 0x01, 0x01}},
      {"SetWatchdog", [](int32_t s) { return dsc_SetWatchdog(s, 0); }, {0x12, 0x01, 0x00, 0x01, 0x00}},
      {"SetDebug", [](int32_t s) { return dsc_SetDebug(s, 2); }, {0x13, 0x01, 0x00, 0x01, 0x02}},
      {"SetToFactoryDefault", [](int32_t s) { return dsc_SetToFactoryDefault(s); }, {0x17, 0x01, 0x00, 0x00}},
      {"SetConsole", [](int32_t s) { return dsc_SetConsole(s, 1); }, {0x19, 0x01, 0x00, 0x01, 0x01}},
      {"SetModemSetting", [](int32_t s) { return dsc_SetModemSetting(s, 0x1ff); }, {0x65, 0x01, 0x00, 0x01, 0xff}},
      {"Erase_APConfig_Bank", [](int32_t s) { return dsc_Erase_APConfig_Bank(s, 0); }, {0x1d, 0x01, 0x00, 0x01, 0x00}},
      {"ClearLog", [](int32_t s) { return dsc_ClearLog(s); }, {0x54, 0x01, 0x00, 0x00}},
      {"SetTimeZone", [](int32_t s) { return dsc_SetTimeZone(s, -3600, 5); },
       {0x1c, 0x01, 0x00, 0x08, 0xf0, 0xf1, 0xff, 0xff, 0x05, 0x00, 0x00, 0x00}},
      {"SetChangeFirmware", [](int32_t s) { return dsc_SetChangeFirmware(s, Ip("10.0.0.1"), 2, 3, Ip("10.0.0.2"), 0x101); },
       {0x18, 0x01, 0x00, 0x11, 10, 0, 0, 1, 2, 0, 0, 0, 3, 0, 0, 0, 10, 0, 0, 2, 0x01}},
      {"SetAlert", [&](int32_t s) { return dsc_SetAlert(s, &alert); },
       {0x52, 0x01, 0x00, 0x08, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00}},
      {"SetCmdState", [&](int32_t s) { return dsc_SetCmdState(s, &state); },
       {0x64, 0x01, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"SetPhyMode", [&](int32_t s) { return dsc_SetPhyMode(s, phy); }, {0x2a, 0x01, 0x00, 0x02, 0xab, 0xcd}},
      {"SetName 39", [&](int32_t s) { return dsc_SetName(s, name39.c_str()); },
       Cat({{0x10, 0x01, 0x00, 0x28}, Text(name39, 40)})},
      {"SetTimeServer", [](int32_t s) { return dsc_SetTimeServer(s, "ntp"); }, Cat({{0x1b, 0x01, 0x00, 0x28}, Text("ntp", 40)})},
      {"SetIPLocation", [&](int32_t s) { return dsc_SetIPLocation(s, 3, &loc); },
       Cat({{0x25, 0x01, 0x00, 0x30, 0x03, 0x00, 0x00, 0x00}, Text("loc", 40), {0x01, 0x02, 0x03, 0x04}})},
      {"SetSNMP", [&](int32_t s) { return dsc_SetSNMP(s, &snmp); },
       Cat({{0x28, 0x01, 0x00, 0xa4, 0x07, 0x00, 0x00, 0x00}, Text("W", 40), Text("B", 40), Text("A", 40), Text("Z", 40)})},
      {"SetMailAlert", [&](int32_t s) { return dsc_SetMailAlert(s, &mail); },
       Cat({{0x29, 0x01, 0x01, 0x6c}, Text("m", 40), {0x44, 0x33, 0x22, 0x11}, Bytes(256, 0), Text("last", 64)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = Frames().size();
    EXPECT_EQ(c.call(session_), DSC_OK);
    // If the wait returns nothing, an empty list makes the size check below fail.
    const auto got = devsim_->WaitReceived(1, 100).empty() ? std::vector<Bytes>{} : Frames();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back(), c.frame);
    // A restart ends the device's connections; it is back at once, so log in again.
    if (c.frame[0] == 0x02) {
      ASSERT_EQ(dsc_Login(session_, "pw"), DSC_OK);
    }
  }
}

TEST_F(Command, SessionThenChannelThenArguments) {
  Start("", false);
  // Sixteen zeroed entries give the filter call a valid array, so only the channel check can
  // refuse it.
  const IPFILTERINFO filters[16] = {};
  // Not logged in: the channel check comes before the arguments.
  EXPECT_EQ(dsc_SetNetmask(session_, 1, 0), DSC_ENOCHANNEL);
  EXPECT_EQ(dsc_SetIP(session_, 99, Ip("1.2.3.0")), DSC_ENOCHANNEL);
  EXPECT_EQ(dsc_SetSNMP(session_, nullptr), DSC_ENOCHANNEL);
  EXPECT_EQ(dsc_SetIPFilter(session_, 0, filters), DSC_ENOCHANNEL);
  EXPECT_EQ(dsc_SaveAndRestart(session_), DSC_ENOCHANNEL);
  // These two test their pointer first.
  EXPECT_EQ(dsc_SetName(session_, nullptr), DSC_EINVAL);
  EXPECT_EQ(dsc_SetIPLocation(session_, 0, nullptr), DSC_EINVAL);
  // A bad session before anything else.
  EXPECT_EQ(dsc_SetNetmask(session_ + 1, 1, 0), DSC_EINVAL);
  // Number 256 is refused like an unattached session.
  EXPECT_EQ(dsc_SetNetmask(256, 1, 0), DSC_EINVAL);
  // Every refusal above happened before any connection to the device.
  EXPECT_TRUE(devsim_->Log().empty()) << "nothing reached the device";
}

TEST_F(Command, ArgumentChecksRefuseBeforeSending) {
  Start();
  // One character more than the 39 that SetName accepts in FramesCarryTheirPayloads.
  const std::string name40(40, 'n');
  // Host parts .0 and .255 are refused in addresses. Indexes 65 and -1 are refused, while 255 is
  // accepted below; SetDNS also refuses 0. Forty-character texts, firmware type 3 and every null
  // pointer are refused too.
  const struct {
    const char* what;
    std::function<int32_t(int32_t)> call;
  } refused[] = {
      {"SetIP .0", [](int32_t s) { return dsc_SetIP(s, 0, Ip("192.168.1.0")); }},
      {"SetIP .255", [](int32_t s) { return dsc_SetIP(s, 0, Ip("192.168.1.255")); }},
      {"SetIP 65", [](int32_t s) { return dsc_SetIP(s, 65, Ip("192.168.1.1")); }},
      {"SetNetmask -1", [](int32_t s) { return dsc_SetNetmask(s, -1, 0); }},
      {"SetDNS 0", [](int32_t s) { return dsc_SetDNS(s, 0, 0, 0); }},
      {"SetDNS 65", [](int32_t s) { return dsc_SetDNS(s, 65, 0, 0); }},
      {"SetName 40", [&](int32_t s) { return dsc_SetName(s, name40.c_str()); }},
      {"SetTimeServer 40", [&](int32_t s) { return dsc_SetTimeServer(s, name40.c_str()); }},
      {"SetTimeServer null", [](int32_t s) { return dsc_SetTimeServer(s, nullptr); }},
      {"SetIPLocation 40", [&](int32_t s) {
         // Filling all 40 bytes leaves no terminator, so the text counts as too long.
         IPLOCATIONINFO loc;
         std::memset(loc.text, 'l', sizeof loc.text);
         return dsc_SetIPLocation(s, 0, &loc);
       }},
      {"SetChangeFirmware type 3", [](int32_t s) { return dsc_SetChangeFirmware(s, Ip("1.1.1.1"), 0, 0, Ip("1.1.1.2"), 3); }},
      {"SetChangeFirmware .255", [](int32_t s) { return dsc_SetChangeFirmware(s, Ip("1.1.1.1"), 0, 0, Ip("1.1.1.255"), 1); }},
      {"SetChangeFirmware .0", [](int32_t s) { return dsc_SetChangeFirmware(s, Ip("1.1.1.0"), 0, 0, Ip("1.1.1.2"), 2); }},
      {"SetTime null", [](int32_t s) { return dsc_SetTime(s, nullptr); }},
      {"SetPhyMode null", [](int32_t s) { return dsc_SetPhyMode(s, nullptr); }},
      {"SetIPFilter null", [](int32_t s) { return dsc_SetIPFilter(s, 0, nullptr); }},
      {"SetCmdState null", [](int32_t s) { return dsc_SetCmdState(s, nullptr); }},
      {"SetSNMP null", [](int32_t s) { return dsc_SetSNMP(s, nullptr); }},
      {"SetMailAlert null", [](int32_t s) { return dsc_SetMailAlert(s, nullptr); }},
      {"SetAlert null", [](int32_t s) { return dsc_SetAlert(s, nullptr); }},
  };
  for (const auto& c : refused) EXPECT_EQ(c.call(session_), DSC_EINVAL) << c.what;
  // None of the refused calls sent a frame.
  EXPECT_TRUE(Frames().empty());
  // Index 255 and a DNS pair of zeros both pass, one frame each.
  EXPECT_EQ(dsc_SetIP(session_, 255, Ip("192.168.1.1")), DSC_OK);
  EXPECT_EQ(dsc_SetDNS(session_, 255, 0, 0), DSC_OK);
  EXPECT_EQ(Frames().size(), 2u);
}

TEST_F(Command, IPFilterSendsSeventeenFramesAndStopsAtARefusal) {
  Start();
  IPFILTERINFO filters[16];
  // Each entry is filled with its own byte, 0x10 through 0x1f, so every frame can be matched to
  // its entry.
  for (int i = 0; i < 16; ++i) std::memset(filters[i].data, 0x10 + i, sizeof filters[i].data);
  ASSERT_EQ(dsc_SetIPFilter(session_, 0x1A5, filters), DSC_OK);
  const auto f = Frames();
  ASSERT_EQ(f.size(), 17u);
  // An entry frame is 0x01, the entry index, two zero bytes and the entry's 12 bytes, 16 in all.
  // The seventeenth frame carries the argument's low byte, 0xa5 from 0x1A5, and the first entry's
  // bytes again.
  EXPECT_EQ(f[0], Cat({{0x51, 0x01, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00}, Bytes(12, 0x10)}));
  EXPECT_EQ(f[15], Cat({{0x51, 0x01, 0x00, 0x10, 0x01, 0x0f, 0x00, 0x00}, Bytes(12, 0x1f)}));
  EXPECT_EQ(f[16], Cat({{0x51, 0x01, 0x00, 0x10, 0xa5, 0x00, 0x00, 0x00}, Bytes(12, 0x10)}));

  dsc_Detach(session_);
  devsim_.reset();
  // 81 is the filter code 0x51, and the third number picks the fourth such frame for the 254
  // refusal.
  Start(",cmd_status=81:254:4");
  EXPECT_EQ(dsc_SetIPFilter(session_, 0, filters), DSC_ESTATUS254);
  const auto stopped = Frames();
  ASSERT_EQ(stopped.size(), 4u) << "no frame after the refused fourth";
  // Byte 5 is the entry index, which is 3 in the fourth frame.
  EXPECT_EQ(stopped[3][5], 3) << "the fourth filter entry";
}

TEST_F(Command, DeviceStatusesMapToResults) {
  // Each case sends SetNetmask, code 34 (0x22), so the keys target that code. Refusal statuses map
  // as in the channel's reply table.
  const struct {
    const char* keys;
    int32_t result;
    bool whole_reply;  // a refusal keeps the channel; a malformed reply closes it
  } cases[] = {
      {",cmd_status=34:0", DSC_EFAIL, true},  // status 0 is success only for transfers
      {",cmd_status=34:2", DSC_EFAIL, true},
      {",cmd_status=34:251", DSC_EINVAL, true},
      {",cmd_status=34:252", DSC_ESTATUS252, true},
      {",cmd_status=34:253", DSC_ETIMEOUT, true},
      {",cmd_status=34:254", DSC_ESTATUS254, true},
      {",cmd_status=34:255", DSC_ESTATUS252, true},
      {",cmd_wrongcode=34", DSC_EFAIL, false},
      {",cmd_badlen=34", DSC_EFAIL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Start(c.keys);
    EXPECT_EQ(dsc_SetNetmask(session_, 1, 0), c.result);
    if (c.whole_reply) {
      EXPECT_EQ(dsc_SetNetmask(session_, 1, 0), c.result) << "the channel stays open after a refusal";
    } else {
      EXPECT_EQ(dsc_SetNetmask(session_, 1, 0), DSC_ENOCHANNEL) << "what follows a malformed reply is not trusted";
      // A malformed reply closes the channel, so a new login is needed before the same reply shows
      // up again.
      EXPECT_EQ(dsc_Login(session_, "pw"), DSC_OK);
      EXPECT_EQ(dsc_SetNetmask(session_, 1, 0), c.result) << "a new login gives a new channel";
    }
    dsc_Detach(session_);
    devsim_.reset();
  }
}

// Collects the progress codes reported during a call.
std::vector<uint32_t> g_codes;
int32_t DSC_CALL RecordCode(uint32_t code, int32_t, int32_t, int32_t) {
  g_codes.push_back(code);
  return 1;
}
// Returning 0 cancels at the first report.
int32_t DSC_CALL Cancel(uint32_t, int32_t, int32_t, int32_t) { return 0; }

TEST_F(Command, SlowReplyWaitsRetryCountPlusOneTimesThenTimesOut) {
  Start(",delay=400");
  // A 100 ms wait with one retry against a 400 ms delay means two waits and two reports, then a
  // time-out.
  ASSERT_EQ(dsc_LibSetTimeout(session_, 100, 1), DSC_OK);
  g_codes.clear();
  ASSERT_EQ(dsc_LibSetProc(session_, RecordCode, 0), DSC_OK);
  EXPECT_EQ(dsc_SetNetmask(session_, 1, 0), DSC_ETIMEOUT);
  // Both reports are 0x80000000 plus 0x22, the SetNetmask code.
  EXPECT_EQ(g_codes, (std::vector<uint32_t>{0x80000022u, 0x80000022u}));
  ASSERT_EQ(dsc_LibSetProc(session_, Cancel, 0), DSC_OK);
  // The time-out closed the channel, so a new login is needed. Its challenge reply is delayed too,
  // and Cancel ends it at the first report.
  ASSERT_EQ(dsc_Login(session_, "pw"), DSC_ECANCELLED) << "the delayed challenge";
  // A 1000 ms wait outlasts the 400 ms delay, so this login succeeds with no procedure set.
  ASSERT_EQ(dsc_LibSetTimeout(session_, 1000, 1), DSC_OK);
  ASSERT_EQ(dsc_LibSetProc(session_, nullptr, 0), DSC_OK);
  ASSERT_EQ(dsc_Login(session_, "pw"), DSC_OK);
  ASSERT_EQ(dsc_LibSetTimeout(session_, 100, 1), DSC_OK);
  ASSERT_EQ(dsc_LibSetProc(session_, Cancel, 0), DSC_OK);
  // The delayed reply's first report cancels the command.
  EXPECT_EQ(dsc_SetWatchdog(session_, 1), DSC_ECANCELLED);
}

// A reply that comes after its command timed out is never taken for the
// answer to a later command: the channel is closed at the time-out, and later
// commands say that a new login is needed. Both timings: the late reply
// arrives before the next command, and it arrives during the next command's
// wait, with the same command code.
TEST_F(Command, LateReplyIsNeverTakenForALaterCommandsAnswer) {
  // Replies come 300 ms late against a 100 ms wait. Pausing 500 ms lets the late reply arrive
  // before the second SetName; pausing 0 sends it at once, while the reply is still on its way.
  for (const int pause_ms : {500, 0}) {
    SCOPED_TRACE(pause_ms);
    // Code 16 is SetName (0x10). Its first occurrence is refused with 254, and every reply is
    // delayed 300 ms.
    Start(",delay=300,cmd_status=16:254:1");
    ASSERT_EQ(dsc_LibSetTimeout(session_, 100, 0), DSC_OK);
    // The first SetName is refused by the device, but its reply comes late.
    EXPECT_EQ(dsc_SetName(session_, "first"), DSC_ETIMEOUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    ASSERT_EQ(dsc_LibSetTimeout(session_, 1000, 0), DSC_OK);
    EXPECT_EQ(dsc_SetName(session_, "second"), DSC_ENOCHANNEL) << "not the first one's refusal, not a success";
    // The time-out already closed the channel, so the logout finds nothing to close.
    EXPECT_EQ(dsc_Logout(session_), DSC_ENOCHANNEL);
    ASSERT_EQ(dsc_Login(session_, "pw"), DSC_OK);
    EXPECT_EQ(dsc_SetName(session_, "third"), DSC_OK) << "a new login reads its own replies";
    dsc_Detach(session_);
    devsim_.reset();
  }
}

// What a command writes, the query of the same setting reads back from the
// device: both ends agree on every layout, the SNMP text swap included.
TEST_F(Command, QueriesReadBackWhatTheCommandsWrote) {
  Start();
  ASSERT_EQ(dsc_SetName(session_, "renamed"), DSC_OK);
  // Sized 40, like the name field in the frames.
  char name[40] = {};
  ASSERT_EQ(dsc_GetName(session_, name), DSC_OK);
  EXPECT_STREQ(name, "renamed");

  ASSERT_EQ(dsc_SetTimeServer(session_, "ntp.example"), DSC_OK);
  char server[40] = {};
  ASSERT_EQ(dsc_GetTimeServer(session_, server), DSC_OK);
  EXPECT_STREQ(server, "ntp.example");

  ASSERT_EQ(dsc_SetWatchdog(session_, 1), DSC_OK);
  int32_t watchdog = -1;
  ASSERT_EQ(dsc_GetWatchdog(session_, &watchdog), DSC_OK);
  EXPECT_EQ(watchdog, 1);

  ASSERT_EQ(dsc_SetTimeZone(session_, -3600, 5), DSC_OK);
  int32_t offset = 0, index = 0;
  ASSERT_EQ(dsc_GetTimeZone(session_, &offset, &index), DSC_OK);
  EXPECT_EQ(offset, -3600);
  EXPECT_EQ(index, 5);

  ASSERT_EQ(dsc_SetGateway(session_, 255, Ip("127.0.0.254")), DSC_OK);
  ASSERT_EQ(dsc_SetDNS(session_, 255, Ip("10.0.0.1"), Ip("10.0.0.2")), DSC_OK);
  uint32_t gateway = 0, dns = 0, dns2 = 0;
  ASSERT_EQ(dsc_GetGateway(session_, 255, &gateway), DSC_OK);
  ASSERT_EQ(dsc_GetDNS(session_, 255, &dns, &dns2), DSC_OK);
  EXPECT_EQ(gateway, Ip("127.0.0.254"));
  EXPECT_EQ(dns, Ip("10.0.0.1"));
  EXPECT_EQ(dns2, Ip("10.0.0.2"));

  SNMPINFO snmp{};
  snmp.setting = 3;
  std::strcpy(snmp.text[0], "W");
  std::strcpy(snmp.text[1], "A");
  std::strcpy(snmp.text[2], "B");
  std::strcpy(snmp.text[3], "Z");
  ASSERT_EQ(dsc_SetSNMP(session_, &snmp), DSC_OK);
  SNMPINFO back;
  // Filled with 0x5a so that any field the query failed to write would show up.
  std::memset(&back, 0x5a, sizeof back);
  ASSERT_EQ(dsc_GetSNMP(session_, &back), DSC_OK);
  EXPECT_EQ(back.setting, 3);
  // The texts come back in the record's own order, even though the frame swaps the second and
  // third.
  EXPECT_EQ(std::memcmp(back.text, snmp.text, sizeof snmp.text), 0) << "read back in the record's order";
}

}  // namespace
