// The session channel against the emulator on loopback: MD5, the reply
// judgement, login forms, time-outs, cancellation and descriptor hygiene.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "frame.h"
#include "lab/lab.h"
#include "md5.h"
#include "md5_vectors.h"
#include "platform/platform.h"
#include "result.h"
#include "support/bytes.h"
#include "support/device_session.h"
#include "tarnix.h"

namespace {

using test_support::Bytes;
using test_support::Hex;
using namespace tarnix;

// Each reference text is hashed without its terminator. The digest is compared as hex text, and
// the text is printed on a mismatch to show which vector failed.
TEST(Md5, MatchesTheReferenceVectors) {
  for (const Md5Vector& c : kMd5Vectors) {
    uint8_t out[kMd5Size];
    ASSERT_TRUE(md5(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text), out));
    EXPECT_EQ(Hex(out, sizeof out), c.digest) << '"' << c.text << '"';
  }
}

TEST(ChannelReply, StatusByteAndShapeDecide) {
  // The frame is taken by value so brace lists of bytes can be passed in. Its pointer and size go
  // to judge_reply together with the expected command code.
  auto judge = [](uint8_t code, Bytes frame) { return channel::judge_reply(code, frame.data(), frame.size()); };
  // Each row pairs a reply status byte with the internal result judge_reply gives and the public
  // code export_result turns it into. Statuses 0, 2 and 250 all count as malformed, and 255 is
  // treated like 252.
  const struct {
    uint8_t status;
    Result internal;
    int32_t exported;
  } statuses[] = {
      {1, kOk, DSC_OK},           {0, kMalformed, DSC_EFAIL},      {2, kMalformed, DSC_EFAIL},
      {250, kMalformed, DSC_EFAIL}, {251, kStatus251, DSC_EINVAL},  {252, kStatus252, DSC_ESTATUS252},
      {253, kTimeout, DSC_ETIMEOUT}, {254, kStatus254, DSC_ESTATUS254}, {255, kStatus252, DSC_ESTATUS252},
  };
  for (const auto& c : statuses) {
    SCOPED_TRACE(int(c.status));
    // Command 7 is not a transfer code, so status 0 is malformed here. The frame announces a zero
    // length and carries nothing after the header, so only the status decides.
    EXPECT_EQ(judge(7, {7, c.status, 0, 0}), c.internal);
    EXPECT_EQ(export_result(c.internal), c.exported);
  }
  // Status 0 is success only for the transfer codes.
  for (int code = 0; code < 16; ++code) {
    // These seven codes are the transfer codes, for which status 0 is success. Every other code
    // below 16 gets kMalformed for the same zero-status frame.
    const bool transfer = code == 4 || code == 5 || code == 6 || code == 8 || code == 11 || code == 12 || code == 13;
    EXPECT_EQ(judge(static_cast<uint8_t>(code), {static_cast<uint8_t>(code), 0, 0, 0}), transfer ? kOk : kMalformed)
        << code;
  }
  // The reply's first byte must echo the code that was asked for.
  EXPECT_EQ(judge(7, {8, 1, 0, 0}), kMalformed) << "another code";
  // The header is code, status, then a two-byte length, high byte first, so {0, 2} means 2. The
  // frame size must equal four plus that length exactly, neither shorter nor longer.
  EXPECT_EQ(judge(7, {7, 1, 0, 1}), kMalformed) << "length says 1, nothing follows";
  EXPECT_EQ(judge(7, {7, 1, 0, 0, 9}), kMalformed) << "a byte the length does not announce";
  EXPECT_EQ(judge(7, {7, 1, 0, 2, 9, 9}), kOk);
  EXPECT_EQ(judge(7, {7, 1, 0}), kMalformed) << "shorter than a header";
  // A null pointer with size zero is judged malformed, like any frame shorter than the four-byte
  // header.
  EXPECT_EQ(channel::judge_reply(7, nullptr, 0), kMalformed);
}

TEST(LoginResponse, PlainFormOnlyForItsApplicationFamily) {
  const uint8_t challenge[4] = {0xde, 0xad, 0xbe, 0xef};
  uint8_t digest[16];
  // The digest form is MD5 over the password characters followed directly by the four challenge
  // bytes, with no terminator between them.
  const uint8_t material[] = {'p', 'w', 0xde, 0xad, 0xbe, 0xef};
  ASSERT_TRUE(md5(material, sizeof material, digest));
  // The plain form is the password in a 16-byte field, with the remaining bytes zero-filled by
  // aggregate initialisation.
  const uint8_t plain[16] = {'p', 'w'};
  // Only IDs from 0x80004000 through 0x800040FF take the plain form. The neighbours on either side
  // of that range, and zero, take the digest.
  const struct {
    uint32_t app_id;
    bool plain;
  } cases[] = {{0x80004000u, true}, {0x800040FFu, true}, {0x80004100u, false}, {0x80003FFFu, false}, {0, false}};
  for (const auto& c : cases) {
    uint8_t out[16];
    // The flag starts at the opposite of the expected value, which proves login_response writes it
    // in every case.
    bool plain_form = !c.plain;
    EXPECT_TRUE(channel::login_response(c.app_id, "pw", challenge, out, &plain_form));
    EXPECT_EQ(plain_form, c.plain) << std::hex << c.app_id;
    EXPECT_EQ(std::memcmp(out, c.plain ? plain : digest, 16), 0) << std::hex << c.app_id;
  }
}

// Fixture for one emulated device whose password is "secret". Each test picks the application ID,
// which selects the login form, and any emulator keys.
class Login : public test_support::DeviceSession {
 protected:
  Login() {
    device_.name = "c";
    device_.mac_last = 0x0c;
    device_.password = "secret";
  }
  // Starts the emulator and attaches the device with that application ID, without logging in.
  void Start(uint32_t app, const std::string& keys = "") {
    device_.app = app;
    // Passing false keeps DeviceSession from logging in, so every test makes its own dsc_Login
    // calls.
    DeviceSession::Start(keys, false);
  }
  // Every payload byte the emulator received over its channel.
  std::string ChannelBytes() const {
    std::string all;
    // Only traffic on local port 4900 counts as the channel; entries on other ports are left out.
    for (const auto& e : devsim_->Received())
      if (e.local_port == 4900) all.append(e.bytes.begin(), e.bytes.end());
    return all;
  }
  // A socket of -1 marks a session with no open channel.
  bool HasChannel() const { return checked_session(session_)->socket != -1; }
};

TEST_F(Login, DigestFamilyNeverSendsThePasswordInClear) {
  Start(0x80004100u);
  ASSERT_EQ(dsc_Login(session_, "secret"), DSC_OK);
  EXPECT_TRUE(HasChannel());
  // A successful login keeps the password on the session, and plain_password stays false for the
  // digest family.
  EXPECT_STREQ(checked_session(session_)->password, "secret");
  EXPECT_FALSE(checked_session(session_)->plain_password);
  // The password text appears nowhere in the channel bytes, so only its digest went out.
  EXPECT_EQ(ChannelBytes().find("secret"), std::string::npos);
  EXPECT_EQ(dsc_Logout(session_), DSC_OK);
  // The first logout closed the channel, so the second one finds none.
  EXPECT_EQ(dsc_Logout(session_), DSC_ENOCHANNEL);
}

TEST_F(Login, PlainFamilySendsThePasswordZeroPadded) {
  Start(0x80004012u);
  ASSERT_EQ(dsc_Login(session_, "secret"), DSC_OK);
  EXPECT_TRUE(checked_session(session_)->plain_password);
  // The expected frame is code 1, status byte 1, length 16, then the six password characters
  // padded with ten zeros. The explicit size of 20 keeps the embedded zeros in the string.
  const std::string frame("\x01\x01\x00\x10secret\0\0\0\0\0\0\0\0\0\0", 20);
  EXPECT_NE(ChannelBytes().find(frame), std::string::npos);
}

TEST_F(Login, WrongPasswordIsRefusedAndLeavesNoChannel) {
  // With no keys, the emulator's refusal of a wrong password comes back as DSC_EINVAL. The
  // login_status keys make it refuse with the named status instead, which maps as in the reply
  // table.
  const struct {
    const char* keys;
    int32_t result;
  } cases[] = {{"", DSC_EINVAL}, {",login_status=254", DSC_ESTATUS254}, {",login_status=252", DSC_ESTATUS252}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Start(0x80004100u, c.keys);
    // Descriptors are counted after Start, so only what the login opens is measured. The count
    // must be back to this value after the refusal.
    const int before = lab::OpenDescriptors();
    EXPECT_EQ(dsc_Login(session_, "wrong"), c.result);
    EXPECT_FALSE(HasChannel());
    EXPECT_EQ(lab::OpenDescriptors(), before);
    EXPECT_EQ(dsc_Logout(session_), DSC_ENOCHANNEL);
    // Each case detaches and drops the emulator, so the next Start begins from nothing.
    dsc_Detach(session_);
    devsim_.reset();
  }
}

TEST_F(Login, ArgumentsAreCheckedBeforeAnyConnection) {
  Start(0x80004100u);
  EXPECT_EQ(dsc_Login(session_, nullptr), DSC_EINVAL);
  // A 16-character password is refused without any traffic, while 15 characters are sent to the
  // device below.
  EXPECT_EQ(dsc_Login(session_, "sixteen-chars-xx"), DSC_EINVAL);
  // An unattached session number, a negative one and a large one are all stopped by the session
  // check.
  EXPECT_EQ(dsc_Login(session_ + 1, "secret"), DSC_EINVAL);
  EXPECT_EQ(dsc_Login(-1, "secret"), DSC_EINVAL);
  EXPECT_EQ(dsc_Logout(300), DSC_EINVAL);
  EXPECT_TRUE(ChannelBytes().empty());
  // The empty log shows the checks come before any connection attempt, not just before any send.
  EXPECT_EQ(devsim_->Log().size(), 0u) << "not even a connection";
  // Fifteen characters are accepted (and refused by the device as wrong).
  EXPECT_EQ(dsc_Login(session_, "fifteen-chars-x"), DSC_EINVAL);
  EXPECT_FALSE(ChannelBytes().empty());
}

TEST_F(Login, SecondLoginReplacesTheChannelWithoutLeaking) {
  Start(0x80004100u);
  ASSERT_EQ(dsc_Login(session_, "secret"), DSC_OK);
  // Counted with one channel open. The second login must close the first socket as it opens the
  // new one, leaving the count unchanged.
  const int before = lab::OpenDescriptors();
  ASSERT_EQ(dsc_Login(session_, "secret"), DSC_OK);
  EXPECT_EQ(lab::OpenDescriptors(), before);
}

TEST_F(Login, RecordUpdateIsRefusedWhileLoggedInAndDetachCloses) {
  Start(0x80004100u);
  const int before = lab::OpenDescriptors();
  ASSERT_EQ(dsc_Login(session_, "secret"), DSC_OK);
  // A copy of the attached record is offered back unchanged, so the refusal is due only to the
  // open channel.
  DSINFO d = *checked_session(session_)->record;
  EXPECT_EQ(dsc_UpdateDSINFO(session_, &d), DSC_EFAIL);
  ASSERT_EQ(dsc_Logout(session_), DSC_OK);
  EXPECT_EQ(dsc_UpdateDSINFO(session_, &d), DSC_OK);
  ASSERT_EQ(dsc_Login(session_, "secret"), DSC_OK);
  EXPECT_EQ(dsc_Detach(session_), DSC_OK);
  // After the detach the number no longer names a session, so the fixture's member is cleared.
  session_ = -1;
  // The count was taken before the first login, so the detach must also close the channel the last
  // login opened.
  EXPECT_EQ(lab::OpenDescriptors(), before);
}

// Collects every progress code reported during a call and holds the report number at which to
// cancel.
struct Progress {
  std::vector<uint32_t> codes;
  // A count after a push is never zero, so the default never cancels.
  int cancel_at = 0;
};
// This is a global because the progress procedure gets no pointer to the test; each test points it
// at its own Progress.
Progress* g_progress = nullptr;
int32_t DSC_CALL Watch(uint32_t code, int32_t, int32_t, int32_t) {
  g_progress->codes.push_back(code);
  // Returning 0 asks the call to cancel. With cancel_at set to 3, the third report returns 0 and
  // the first two return 1.
  return static_cast<int>(g_progress->codes.size()) == g_progress->cancel_at ? 0 : 1;
}

TEST_F(Login, RefusedConnectionTimesOutAfterTheWholeBudget) {
  Start(0x80004100u, ",tcp_refuse=1");
  // Each wait is 100 ms with three retries. The test only requires at least 290 ms and under 800
  // ms before DSC_ETIMEOUT, so a refusal is waited out like silence rather than reported at once.
  ASSERT_EQ(dsc_LibSetTimeout(session_, 100, 3), DSC_OK);
  const int before = lab::OpenDescriptors();
  const uint32_t t0 = platform::tick_ms();
  EXPECT_EQ(dsc_Login(session_, "secret"), DSC_ETIMEOUT);
  const uint32_t spent = platform::tick_diff(platform::tick_ms(), t0);
  EXPECT_GE(spent, 290u) << "a refusal is not told apart from a slow device";
  EXPECT_LT(spent, 800u);
  EXPECT_EQ(lab::OpenDescriptors(), before);

  // With a retry count of zero, the refused connection gives up in under one 100 ms wait.
  ASSERT_EQ(dsc_LibSetTimeout(session_, 100, 0), DSC_OK);
  const uint32_t t1 = platform::tick_ms();
  EXPECT_EQ(dsc_Login(session_, "secret"), DSC_ETIMEOUT);
  EXPECT_LT(platform::tick_diff(platform::tick_ms(), t1), 100u) << "retry count 0 gives up at once";
}

TEST_F(Login, CancelWhileConnectingLeavesNoSocket) {
  Start(0x80004100u, ",tcp_refuse=1");
  Progress p;
  // Cancelling on the third report shows the procedure is consulted during the connect attempts.
  // All three reports carry the connect progress code.
  p.cancel_at = 3;
  g_progress = &p;
  ASSERT_EQ(dsc_LibSetProc(session_, Watch, 0), DSC_OK);
  const int before = lab::OpenDescriptors();
  EXPECT_EQ(dsc_Login(session_, "secret"), DSC_ECANCELLED);
  EXPECT_EQ(lab::OpenDescriptors(), before);
  ASSERT_EQ(p.codes.size(), 3u);
  for (uint32_t c : p.codes) EXPECT_EQ(c, channel::kConnectProgressCode);
  EXPECT_FALSE(HasChannel());
}

TEST_F(Login, SilentDeviceCostsRetryCountPlusOneWaits) {
  Start(0x80004100u, ",tcp_silent=1");
  // A 100 ms wait with two retries gives three waits, hence at least 290 ms and three reports.
  ASSERT_EQ(dsc_LibSetTimeout(session_, 100, 2), DSC_OK);
  Progress p;
  g_progress = &p;
  ASSERT_EQ(dsc_LibSetProc(session_, Watch, 0), DSC_OK);
  const uint32_t t0 = platform::tick_ms();
  EXPECT_EQ(dsc_Login(session_, "secret"), DSC_ETIMEOUT);
  EXPECT_GE(platform::tick_diff(platform::tick_ms(), t0), 290u);
  // Each report is 0x80000000 plus the code of the command being waited for, here 0 for the
  // challenge request.
  EXPECT_EQ(p.codes, (std::vector<uint32_t>{0x80000000u, 0x80000000u, 0x80000000u})) << "challenge is command 0";
  EXPECT_FALSE(HasChannel());
  const auto rx = devsim_->Received();
  size_t challenges = 0;
  // A non-empty entry on port 4900 is a request frame. Retries only wait again and do not resend
  // the request.
  for (const auto& e : rx)
    if (e.local_port == 4900 && !e.bytes.empty()) ++challenges;
  EXPECT_EQ(challenges, 1u) << "the request is never sent twice";
}

TEST_F(Login, MalformedOrRefusedChallengeFailsTheLogin) {
  // cmd_status=N:S makes the device answer command N with status S: 0 is the challenge and 1 the
  // password frame. A wrong code or length fails as DSC_EFAIL, and 255 maps like 252.
  const struct {
    const char* keys;
    int32_t result;
  } cases[] = {
      {",cmd_wrongcode=0", DSC_EFAIL},
      {",cmd_badlen=0", DSC_EFAIL},
      {",cmd_split=1", DSC_EFAIL},  // a reply in pieces is judged on the first piece
      {",cmd_status=0:254", DSC_ESTATUS254},
      {",cmd_status=1:255", DSC_ESTATUS252},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Start(0x80004100u, c.keys);
    const int before = lab::OpenDescriptors();
    EXPECT_EQ(dsc_Login(session_, "secret"), c.result);
    // Each failure leaves no channel and no descriptor, whether it came at the challenge or at the
    // password frame.
    EXPECT_FALSE(HasChannel());
    EXPECT_EQ(lab::OpenDescriptors(), before);
    dsc_Detach(session_);
    devsim_.reset();
  }
}

}  // namespace

namespace {

// ---- Detaching a session that is in use ------------------------------------

int32_t g_detach_session = -1;
// Receives what the detach returned inside the procedure; it is checked after the login ends.
int32_t g_detach_result = 0;
int32_t DSC_CALL DetachFromProgress(uint32_t, int32_t, int32_t, int32_t) {
  // Detaches the very session whose login is reporting progress.
  g_detach_result = dsc_Detach(g_detach_session);
  return 1;  // the procedure does not cancel: the detach alone must end the login
}

// From the session's own progress procedure: the detach takes effect, the
// login in flight ends with a failure (never a success on a freed session),
// nothing deadlocks and no descriptor is left.
TEST_F(Login, DetachFromItsOwnProgressProcedureEndsTheLogin) {
  // Using a refused device and then a silent one makes the detach land while connecting and while
  // waiting for the challenge reply.
  for (const char* keys : {",tcp_refuse=1", ",tcp_silent=1"}) {
    SCOPED_TRACE(keys);
    Start(0x80004100u, keys);
    ASSERT_EQ(dsc_LibSetTimeout(session_, 200, 3), DSC_OK);
    const int before = lab::OpenDescriptors();
    g_detach_session = session_;
    g_detach_result = 0;
    ASSERT_EQ(dsc_LibSetProc(session_, DetachFromProgress, 0), DSC_OK);
    // The login reports cancellation even though the procedure returned 1.
    EXPECT_EQ(dsc_Login(session_, "secret"), DSC_ECANCELLED);
    EXPECT_EQ(g_detach_result, DSC_OK);
    // After the detach, the session number no longer accepts calls.
    EXPECT_EQ(dsc_LibSetTimeout(session_, 100, 1), DSC_EINVAL) << "the session is free";
    EXPECT_EQ(dsc_Detach(session_), DSC_EINVAL);
    EXPECT_EQ(lab::OpenDescriptors(), before);
    session_ = -1;
    devsim_.reset();
  }
}

// From another thread while an export waits on a device that does not
// answer: the detach waits for the export, which ends at its next wait with
// a failure, then frees the session.
TEST_F(Login, DetachFromAnotherThreadWaitsForTheExportInFlight) {
  Start(0x80004100u, ",tcp_silent=1");
  ASSERT_EQ(dsc_LibSetTimeout(session_, 100, 50), DSC_OK);  // about 5 s without the detach
  const int before = lab::OpenDescriptors();
  std::atomic<int32_t> command{1};
  // The login runs on a worker thread and stores its result in an atomic, which is read after the
  // join.
  std::thread worker([&] { command = dsc_Login(session_, "secret"); });
  // Gives the worker time to connect and start waiting before the detach.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const uint32_t t0 = platform::tick_ms();
  EXPECT_EQ(dsc_Detach(session_), DSC_OK);
  // This is far below the roughly 5 s the waits would take, so the detach made the login stop at
  // its next wait.
  EXPECT_LT(platform::tick_diff(platform::tick_ms(), t0), 1500u) << "the command was told to stop";
  worker.join();
  EXPECT_EQ(command.load(), DSC_ECANCELLED);
  // Calls on the detached number are refused as for any free session.
  EXPECT_EQ(dsc_SetWatchdog(session_, 1), DSC_EINVAL);
  EXPECT_EQ(lab::OpenDescriptors(), before);
  session_ = -1;
}

// A login, logout or new record while another thread's export runs on the
// session never waits for it (two such calls waiting for each other would
// never end): a second login and a new record are refused, a logout stops
// the export and closes the channel behind it.
TEST_F(Login, ChangesWhileAnotherThreadUsesTheSessionNeverWait) {
  Start(0x80004100u, ",tcp_silent=1");
  ASSERT_EQ(dsc_LibSetTimeout(session_, 100, 50), DSC_OK);  // about 5 s for the login
  std::atomic<int32_t> login{1};
  std::thread worker([&] { login = dsc_Login(session_, "secret"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const uint32_t t0 = platform::tick_ms();
  // The second login returns DSC_EFAIL at once instead of waiting for the worker's login.
  EXPECT_EQ(dsc_Login(session_, "secret"), DSC_EFAIL);
  DSINFO d = *checked_session(session_)->record;
  EXPECT_EQ(dsc_UpdateDSINFO(session_, &d), DSC_EFAIL);
  // The logout succeeds without waiting and ends the worker's login. All three calls fit within
  // 100 ms.
  EXPECT_EQ(dsc_Logout(session_), DSC_OK);
  EXPECT_LT(platform::tick_diff(platform::tick_ms(), t0), 100u);
  worker.join();
  EXPECT_EQ(login.load(), DSC_ECANCELLED);
  EXPECT_FALSE(HasChannel());
  // After the join nothing runs on the session, so the same record update is now accepted.
  EXPECT_EQ(dsc_UpdateDSINFO(session_, &d), DSC_OK) << "nothing runs now";
}

// The password stays across logout, as callers of the masked commands expect,
// but not across detach: the next user of the session number finds none.
TEST_F(Login, DetachWipesThePasswordAndChallenge) {
  Start(0x80004100u);
  ASSERT_EQ(dsc_Login(session_, "secret"), DSC_OK);
  ASSERT_EQ(dsc_Logout(session_), DSC_OK);
  EXPECT_STREQ(checked_session(session_)->password, "secret");
  const Session* s = checked_session(session_).get();
  ASSERT_EQ(dsc_Detach(session_), DSC_OK);
  // All kPasswordField bytes must be zero, not only the first one.
  const char none[kPasswordField] = {};
  EXPECT_EQ(std::memcmp(s->password, none, sizeof none), 0);
  // The four challenge bytes kept from the login are cleared as well.
  const uint8_t no_challenge[4] = {};
  EXPECT_EQ(std::memcmp(s->challenge, no_challenge, sizeof no_challenge), 0);
  session_ = -1;
}

}  // namespace
