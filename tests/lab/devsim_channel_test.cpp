#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devsim_peer.h"

namespace {

using namespace devsim_peer;
using Clock = std::chrono::steady_clock;

// Every TCP client connects here, and log entries of the channel carry it as local_ip.
constexpr const char* kIp = "127.0.0.2";

// OpenSSL's one-shot digest. The reported size is not checked, since MD5 output is always 16
// bytes.
Bytes Md5(const Bytes& input) {
  Bytes out(16);
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), out.data(), &size, EVP_md5(), nullptr);
  return out;
}

// MD5 over the password bytes followed by the challenge. With a nonce in place of the challenge,
// the same value serves as the XOR mask of the secret commands.
Bytes Digest(const std::string& password, const Bytes& challenge) {
  return Md5(Cat({Bytes(password.begin(), password.end()), challenge}));
}

// The plain login form: the password bytes brought to 16 bytes by Resized.
Bytes Plain(const std::string& password) { return Resized(Bytes(password.begin(), password.end()), 16); }

// The reply the device should send, with status and code in the order that reads naturally at call
// sites.
Bytes ReplyFrame(uint8_t code, uint8_t status, const Bytes& payload = {}) { return Frame(code, payload, status); }

bool Contains(const Bytes& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class EmulatorChannel : public Emulator {
 protected:
  // The device is always named d at 127.0.0.2. Extra keys follow after a comma, and an empty keys
  // string is passed through as is.
  void StartKeys(const std::string& keys) { Start({"--device", "name=d,ip=127.0.0.2," + keys}); }

  // The challenge the device hands out, after checking its reply frame.
  static Bytes FetchChallenge(const TcpClient& c) {
    // Command 0 with no payload asks for a challenge. The reply must be 8 bytes, the header 0, 1,
    // 0, 4 and then four challenge bytes. On failure four zero bytes come back, so the caller's
    // login carries on and is refused.
    auto reply = c.Exchange(Frame(0));
    if (!reply || reply->size() != 8) {
      ADD_FAILURE() << "no challenge";
      return Bytes(4, 0);
    }
    EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 4), (Bytes{0, 1, 0, 4}));
    return Bytes(reply->begin() + 4, reply->end());
  }
};

enum class Form { kDigest, kPlain };

// keys are the device keys, typed is what the client logs in with, and status is the expected
// login reply status.
struct LoginCase {
  const char* name;
  std::string keys;
  std::string typed;
  Form form;
  uint8_t status;
};

// Gives gtest the case name in failure messages.
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class EmulatorLogin : public EmulatorChannel, public testing::WithParamInterface<LoginCase> {};

// Command 7 after the login shows the session state: status 1 when logged in, 251 otherwise. This
// holds even when login_status makes a failed login answer 254.
TEST_P(EmulatorLogin, AnswersWithTheStatusAndOpensOnlyOnSuccess) {
  const LoginCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartKeys(c.keys));
  TcpClient client(kIp);
  ASSERT_TRUE(client.connected()) << client.error();
  Bytes challenge = FetchChallenge(client);
  Bytes response = c.form == Form::kDigest ? Digest(c.typed, challenge) : Plain(c.typed);
  EXPECT_EQ(client.Exchange(Frame(1, response)), ReplyFrame(1, c.status));
  // A later command shows whether the connection counts as logged in.
  EXPECT_EQ(client.Exchange(Frame(7, {1, 2})), ReplyFrame(7, c.status == 1 ? 1 : 251));
}

// By these cases, app 0x80004012 takes only the plain form, while 0x80004100 and 0x1a2b3c4d take
// only the digest. Fifteen characters still log in.
INSTANTIATE_TEST_SUITE_P(
    Forms, EmulatorLogin,
    testing::Values(LoginCase{"Digest", "app=0x1a2b3c4d,pw=secret", "secret", Form::kDigest, 1},
                    LoginCase{"WrongPassword", "pw=secret", "secreT", Form::kDigest, 251},
                    LoginCase{"WrongPasswordOwnStatus", "pw=secret,login_status=254", "x", Form::kDigest, 254},
                    LoginCase{"EmptyByDefault", "", "", Form::kDigest, 1},
                    LoginCase{"FifteenCharacters", "pw=abcdefghijklmno", "abcdefghijklmno", Form::kDigest, 1},
                    LoginCase{"PlainInTheFamily", "app=0x80004012,pw=secret", "secret", Form::kPlain, 1},
                    LoginCase{"PlainFamilyWantsNoDigest", "app=0x80004012,pw=secret", "secret", Form::kDigest, 251},
                    LoginCase{"PlainOutsideTheFamily", "app=0x80004100,pw=secret", "secret", Form::kPlain, 251},
                    LoginCase{"DigestOutsideTheFamily", "app=0x80004100,pw=secret", "secret", Form::kDigest, 1}),
    [](const auto& info) { return info.param.name; });

// Each fetch replaces the previous challenge, and any login attempt consumes the current one even
// when it fails. The first digest is refused as stale, which uses up the second challenge, so only
// a third fetch leads to success.
TEST_F(EmulatorChannel, ChallengeIsFreshAndAnswersOneLoginOnly) {
  ASSERT_NO_FATAL_FAILURE(StartKeys("pw=pw1"));
  TcpClient client(kIp);
  ASSERT_TRUE(client.connected());
  Bytes first = FetchChallenge(client);
  Bytes second = FetchChallenge(client);
  EXPECT_NE(first, second);
  EXPECT_EQ(client.Exchange(Frame(1, Digest("pw1", first))), ReplyFrame(1, 251));  // superseded
  EXPECT_EQ(client.Exchange(Frame(1, Digest("pw1", second))), ReplyFrame(1, 251));  // used up by that attempt
  Bytes third = FetchChallenge(client);
  EXPECT_EQ(client.Exchange(Frame(1, Digest("pw1", third))), ReplyFrame(1, 1));
}

// A login with no challenge issued is refused, and so is a 17-byte response whose first 16 bytes
// are the right digest.
TEST_F(EmulatorChannel, LoginWithoutChallengeOrOfAnotherLengthIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartKeys("pw=pw1"));
  TcpClient client(kIp);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Exchange(Frame(1, Digest("pw1", Bytes(4, 0)))), ReplyFrame(1, 251));
  Bytes challenge = FetchChallenge(client);
  EXPECT_EQ(client.Exchange(Frame(1, Cat({Digest("pw1", challenge), {0}}))), ReplyFrame(1, 251));
}

// Login state belongs to the connection: out is refused before and after in logs in.
TEST_F(EmulatorChannel, CommandsBeforeLoginAreRefusedPerConnection) {
  ASSERT_NO_FATAL_FAILURE(StartKeys("pw=pw1"));
  TcpClient in(kIp), out(kIp);
  ASSERT_TRUE(in.connected() && out.connected());
  EXPECT_EQ(out.Exchange(Frame(9)), ReplyFrame(9, 251));
  Bytes challenge = FetchChallenge(in);
  EXPECT_EQ(in.Exchange(Frame(1, Digest("pw1", challenge))), ReplyFrame(1, 1));
  EXPECT_EQ(in.Exchange(Frame(9)), ReplyFrame(9, 1));
  EXPECT_EQ(out.Exchange(Frame(9)), ReplyFrame(9, 251));
}

// Single-byte sends with short sleeps make each byte arrive apart, so the device must reassemble
// the frame. Three frames in one send must then get three replies, in order.
TEST_F(EmulatorChannel, FramesAreReassembledFromSingleBytesAndSplitFromOneWrite) {
  ASSERT_NO_FATAL_FAILURE(StartKeys("pw=pw1"));
  TcpClient client(kIp);
  ASSERT_TRUE(client.connected());
  for (uint8_t b : Frame(0)) {
    ASSERT_TRUE(client.Send({b}));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto reply = client.ReadFrame();
  ASSERT_TRUE(reply && reply->size() == 8);
  Bytes login = Frame(1, Digest("pw1", Bytes(reply->begin() + 4, reply->end())));
  for (uint8_t b : login) {
    ASSERT_TRUE(client.Send({b}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(client.ReadFrame(), ReplyFrame(1, 1));
  ASSERT_TRUE(client.Send(Cat({Frame(3, {1}), Frame(31), Frame(22, {1, 2, 3})})));
  for (uint8_t code : {3, 31, 22}) EXPECT_EQ(client.ReadFrame(), ReplyFrame(code, 1));
}

// payload is the size sent after the 4-byte header, and answered says whether a reply should come
// back.
struct LengthCase {
  const char* name;
  size_t payload;
  bool answered;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class FrameLength : public EmulatorChannel, public testing::WithParamInterface<LengthCase> {};

// With no login, a 4096-byte payload still gets a normal 251 reply. At 4097 the device closes the
// connection, and the log shows the open, the full 4101 bytes received, and a close whose rx flag
// is false.
TEST_P(FrameLength, LongestFrameIsAnsweredLongerClosesTheConnection) {
  ASSERT_NO_FATAL_FAILURE(StartKeys(""));
  TcpClient client(kIp);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(Frame(5, Bytes(GetParam().payload, 0xab))));
  if (GetParam().answered) {
    EXPECT_EQ(client.ReadFrame(), ReplyFrame(5, 251));
  } else {
    EXPECT_TRUE(client.Closed(1000));
    auto log = WaitLog(*devsim_, 3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].marker, "tcp-open");
    EXPECT_EQ(log[1].bytes.size(), 4u + GetParam().payload);  // what arrived, shown before the close
    EXPECT_EQ(log[2].marker, "tcp-close");
    EXPECT_FALSE(log[2].rx);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, FrameLength,
                         testing::Values(LengthCase{"Longest", 4096, true}, LengthCase{"TooLong", 4097, false}),
                         [](const auto& info) { return info.param.name; });

// The inner block destroys the client, so the close entry is in the log before WaitLog. The six
// entries are open, command 0 (4 bytes), challenge reply (8), login of 4 plus 16 bytes, its reply
// (4), and close.
TEST_F(EmulatorChannel, LogShowsFramesAndConnectionEventsButNoPasswordInClear) {
  ASSERT_NO_FATAL_FAILURE(StartKeys("pw=hunter2"));
  uint16_t port = 0;
  {
    TcpClient client(kIp);
    ASSERT_TRUE(client.connected());
    port = client.port();
    Bytes challenge = FetchChallenge(client);
    ASSERT_EQ(client.Exchange(Frame(1, Digest("hunter2", challenge))), ReplyFrame(1, 1));
  }
  auto log = WaitLog(*devsim_, 6);
  ASSERT_EQ(log.size(), 6u);
  const char* shape[] = {"rx tcp-open", "rx 4", "tx 8", "rx 20", "tx 4", "rx tcp-close"};
  for (size_t i = 0; i < log.size(); ++i) {
    const auto& e = log[i];
    std::string size = e.marker.empty() ? std::to_string(e.bytes.size()) : e.marker;
    std::string what = std::string(e.rx ? "rx " : "tx ") + size;
    EXPECT_EQ(what, shape[i]) << i;
    EXPECT_EQ(e.peer_port, port);
    EXPECT_EQ(e.local_port, kChannelPort);
    EXPECT_EQ(e.local_ip, inet_addr(kIp));
    EXPECT_FALSE(Contains(e.bytes, "hunter2"));
  }
}

// The plain form puts the password on the wire, and in the default log. rx[2] is the login frame,
// after the open marker and command 0.
TEST_F(EmulatorChannel, PlainFamilyPasswordShowsInTheLog) {
  ASSERT_NO_FATAL_FAILURE(StartKeys("app=0x80004000,pw=hunter2"));
  TcpClient client(kIp);
  ASSERT_TRUE(client.connected());
  FetchChallenge(client);
  ASSERT_EQ(client.Exchange(Frame(1, Plain("hunter2"))), ReplyFrame(1, 1));
  auto rx = devsim_->WaitReceived(3, 1000);
  ASSERT_EQ(rx.size(), 3u);
  EXPECT_TRUE(Contains(rx[2].bytes, "hunter2"));
}

struct FaultCase {
  const char* name;
  std::string knobs;
  // The header is read raw, since a wrong code or length would confuse frame parsing.
  Bytes header;  // of the challenge reply, whose payload is always the 4 challenge bytes
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ReplyFault : public EmulatorChannel, public testing::WithParamInterface<FaultCase> {};

// Reading exactly 8 raw bytes keeps the check independent of the header's length field. The later
// login and the empty ReadOnce show that the knob touched only command 0's reply and added no
// extra bytes.
TEST_P(ReplyFault, ShapesTheNamedCommandsReplyOnly) {
  ASSERT_NO_FATAL_FAILURE(StartKeys(GetParam().knobs));
  TcpClient client(kIp);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(Frame(0)));
  Bytes reply = client.Read(8);
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), GetParam().header);
  EXPECT_EQ(client.Exchange(Frame(1, Digest("", Bytes(reply.begin() + 4, reply.end())))), ReplyFrame(1, 1));
  EXPECT_TRUE(client.ReadOnce(50).empty());
}

// A third cmd_status field picks which frame of that code gets the status: with 2, the first
// challenge reply stays normal. BadLength states 5 but still sends just 4 payload bytes.
INSTANTIATE_TEST_SUITE_P(Knobs, ReplyFault,
                         testing::Values(FaultCase{"Status", "cmd_status=0:254", {0, 254, 0, 4}},
                                         FaultCase{"StatusOfAnotherCode", "cmd_status=3:254", {0, 1, 0, 4}},
                                         FaultCase{"StatusOfTheFirstFrame", "cmd_status=0:254:1", {0, 254, 0, 4}},
                                         FaultCase{"StatusOfALaterFrame", "cmd_status=0:254:2", {0, 1, 0, 4}},
                                         FaultCase{"WrongCode", "cmd_wrongcode=0", {1, 1, 0, 4}},
                                         FaultCase{"BadLength", "cmd_badlen=0", {0, 1, 0, 5}}),
                         [](const auto& info) { return info.param.name; });

// The second command's reply is 9, 251, 0, 0 (not logged in), and it must come after both halves
// of the challenge reply: 4 + 4 + 4 = 12 bytes.
TEST_F(EmulatorChannel, SplitSendsEachReplyInTwoSegmentsApart) {
  ASSERT_NO_FATAL_FAILURE(StartKeys("cmd_split=1"));
  TcpClient client(kIp);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(Cat({Frame(0), Frame(9)})));
  Bytes first = client.ReadOnce(1000);
  auto t0 = Clock::now();
  Bytes second = client.ReadOnce(1000);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(35));
  EXPECT_EQ(first.size(), 4u);
  ASSERT_LE(second.size(), 8u);
  Bytes all = Cat({first, second, client.Read(8 - second.size())});
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 4), (Bytes{0, 1, 0, 4}));
  // The next reply keeps its place behind both halves of the first.
  EXPECT_EQ(Bytes(all.begin() + 8, all.end()), (Bytes{9, 251, 0, 0}));
}

// 280 rather than 300 ms leaves room for timer slack.
TEST_F(EmulatorChannel, DelayHoldsChannelReplies) {
  ASSERT_NO_FATAL_FAILURE(StartKeys("delay=300"));
  TcpClient client(kIp);
  ASSERT_TRUE(client.connected());
  auto t0 = Clock::now();
  auto reply = client.Exchange(Frame(9), 2000);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(280));
  EXPECT_EQ(reply, ReplyFrame(9, 251));
}

// rx[1] is the frame after the open marker: the device logs what it reads but never replies.
TEST_F(EmulatorChannel, SilentReadsButNeverAnswers) {
  ASSERT_NO_FATAL_FAILURE(StartKeys("tcp_silent=1"));
  TcpClient client(kIp);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(Frame(0)));
  EXPECT_TRUE(client.ReadOnce(300).empty());
  auto rx = devsim_->WaitReceived(2, 1000);
  ASSERT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx[1].bytes, Frame(0));
}

// No TCP listener, so the connect gets ECONNREFUSED, yet the UDP query for code 16 is still
// answered.
TEST_F(EmulatorChannel, RefuseHasNoListenerButStillAnswersQueries) {
  ASSERT_NO_FATAL_FAILURE(StartDevice("tcp_refuse=1"));
  TcpClient client(kIp);
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(client.error(), ECONNREFUSED);
  EXPECT_TRUE(Ask(Query(16)));
}

// The masked commands and the configuration commands, after a login with password kKey.
constexpr const char* kKey = "k3y";

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The mask repeats cyclically, so a 20-byte field under a 16-byte MD5 mask reuses mask bytes 0 to
// 3 for its last four bytes.
Bytes Xor(Bytes field, const Bytes& mask) {
  for (size_t i = 0; i < field.size(); ++i) field[i] ^= mask[i % mask.size()];
  return field;
}

// The n bytes starting at from; the caller keeps from + n within b.
Bytes Slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(from + n));
}

// Drops the 4-byte frame header.
Bytes Payload(const Bytes& frame) { return Bytes(frame.begin() + 4, frame.end()); }

class EmulatorConfig : public EmulatorChannel {
 protected:
  // A new connection per call. The checks are non-fatal, so the client comes back even after a
  // failure. status lets a test expect the login to be refused.
  std::unique_ptr<TcpClient> LogIn(const std::string& password, Form form = Form::kDigest, uint8_t status = 1) {
    auto client = std::make_unique<TcpClient>(kIp);
    EXPECT_TRUE(client->connected()) << client->error();
    Bytes challenge = FetchChallenge(*client);
    Bytes response = form == Form::kDigest ? Digest(password, challenge) : Plain(password);
    EXPECT_EQ(client->Exchange(Frame(1, response)), ReplyFrame(1, status)) << password;
    return client;
  }

  // Every line of the log, so a test can look for a secret in the clear.
  bool LogHolds(const std::string& secret) {
    for (const auto& e : WaitLog(*devsim_, 1)) {
      if (Contains(e.bytes, secret)) return true;
    }
    return false;
  }
};

// Payload of commands 17 and 10: the secret masked under the login key, its check value, and with plain the
// secret itself and a zero over the check value's start.
Bytes SecretPayload(const std::string& key, const std::string& secret, bool plain, bool bad_check) {
  Bytes nonce = {0x78, 0x56, 0x34, 0x12}, nonce_be = {0x12, 0x34, 0x56, 0x78};
  Bytes check = Digest(secret, nonce_be);
  if (plain) check = Replace(check, 0, Cat({Text(secret), {0}}));
  if (bad_check) check[15] ^= 1;
  return Cat({nonce, Xor(Resized(Text(secret), 16), Digest(key, nonce)), nonce_be, check});
}

// code is 17 or 10. plain_check and bad_check shape SecretPayload, and status is the expected
// reply.
struct SecretCase {
  const char* name;
  std::string keys;
  Form form;
  uint8_t code;
  bool plain_check;
  bool bad_check;
  uint8_t status;
};

void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

class Secret : public EmulatorConfig, public testing::WithParamInterface<SecretCase> {};

// A mail write and read between the secret command and the new logins must still unmask under
// kKey, so the session keeps the key it logged in with even after a password change.
TEST_P(Secret, ChecksTheValueAndAPasswordChangeMovesTheLogin) {
  const SecretCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartKeys(std::string("pw=") + kKey + c.keys));
  auto client = LogIn(kKey, c.form);
  EXPECT_EQ(client->Exchange(Frame(c.code, SecretPayload(kKey, "n3w", c.plain_check, c.bad_check))),
            ReplyFrame(c.code, c.status));
  // Later masks of the same login still use the password it logged in with.
  Bytes nonce = {1, 2, 3, 4};
  Bytes mail = Cat({nonce, Resized(Text("acct"), 16), Xor(Resized(Text("m"), 16), Digest(kKey, nonce))});
  ASSERT_EQ(client->Exchange(Frame(96, mail)), ReplyFrame(96, 1));
  auto read = client->Exchange(Frame(97));
  ASSERT_TRUE(read && read->size() == 40);
  EXPECT_EQ(Xor(Slice(*read, 24, 16), Digest(kKey, Slice(*read, 4, 4))), Resized(Text("m"), 16));

  // Only an accepted command 17 changes the password: afterwards kKey is refused and n3w accepted
  // on new connections, and otherwise the reverse.
  bool changed = c.code == 17 && c.status == 1;
  LogIn(kKey, c.form, changed ? 251 : 1);
  LogIn("n3w", c.form, changed ? 1 : 251);
  // The plain form carries the password itself by design.
  if (c.form == Form::kDigest && !c.plain_check) {
    EXPECT_FALSE(LogHolds("n3w"));
  }
}

// By these cases, command 17 takes the plain check only after a plain login. Command 10 never
// takes it.
INSTANTIATE_TEST_SUITE_P(
    Codes, Secret,
    testing::Values(SecretCase{"Password", "", Form::kDigest, 17, false, false, 1},
                    SecretCase{"PasswordBadCheck", "", Form::kDigest, 17, false, true, 251},
                    SecretCase{"PasswordPlainNeedsPlainLogin", "", Form::kDigest, 17, true, false, 251},
                    SecretCase{"PasswordPlainAfterPlainLogin", ",app=0x80004000", Form::kPlain, 17, true, false, 1},
                    SecretCase{"PasswordCheckAfterPlainLogin", ",app=0x80004000", Form::kPlain, 17, false, false, 1},
                    SecretCase{"PrivateKey", "", Form::kDigest, 10, false, false, 1},
                    SecretCase{"PrivateKeyBadCheck", "", Form::kDigest, 10, false, true, 251},
                    SecretCase{"PrivateKeyNeverPlain", ",app=0x80004000", Form::kPlain, 10, true, false, 251}),
    [](const auto& info) { return info.param.name; });

// The write is nonce, 16-byte account and 16-byte masked password, 36 bytes. Each read is a
// 40-byte frame with a fresh nonce, which the two reads must differ in, and the password is masked
// under it. A 35-byte write is refused.
TEST_F(EmulatorConfig, MailAccountReadsBackUnderTheReadsOwnNonce) {
  ASSERT_NO_FATAL_FAILURE(StartKeys(std::string("pw=") + kKey));
  auto client = LogIn(kKey);
  Bytes nonce = {9, 8, 7, 6};
  Bytes write = Cat({nonce, Resized(Text("postmaster"), 16), Xor(Resized(Text("s3cr3tmail"), 16), Digest(kKey, nonce))});
  ASSERT_EQ(client->Exchange(Frame(96, write)), ReplyFrame(96, 1));
  auto first = client->Exchange(Frame(97));
  auto second = client->Exchange(Frame(97));
  ASSERT_TRUE(first && second && first->size() == 40 && second->size() == 40);
  EXPECT_NE(Slice(*first, 4, 4), Slice(*second, 4, 4));
  for (const Bytes& read : {*first, *second}) {
    EXPECT_EQ(Slice(read, 0, 4), (Bytes{97, 1, 0, 36}));
    EXPECT_EQ(Slice(read, 8, 16), Resized(Text("postmaster"), 16));
    EXPECT_EQ(Xor(Slice(read, 24, 16), Digest(kKey, Slice(read, 4, 4))), Resized(Text("s3cr3tmail"), 16));
  }
  EXPECT_EQ(client->Exchange(Frame(96, Bytes(35, 0))), ReplyFrame(96, 251));
  EXPECT_FALSE(LogHolds("s3cr3tmail"));
}

// The payload is the entry number, nonce and 168-byte record, whose bytes 24 to 43 are masked.
// Entry 17 is refused. The read-back reply is 4 + 8 + 168 = 180 bytes, with bytes 62 and 63 of the
// stored record zeroed. Unwritten entry 4 reads as all zeros, and a one-byte read request is
// refused.
TEST_F(EmulatorConfig, PppConfigRoundTripsPerEntryWithTheSecretMasked) {
  ASSERT_NO_FATAL_FAILURE(StartKeys(std::string("pw=") + kKey));
  auto client = LogIn(kKey);
  Bytes record(168);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i + 1);
  record = Replace(record, 24, Resized(Text("ppp-s3cret-19-chars"), 20));
  Bytes nonce = {4, 3, 2, 1};
  Bytes sent = Replace(record, 24, Xor(Slice(record, 24, 20), Digest(kKey, nonce)));
  ASSERT_EQ(client->Exchange(Frame(113, Cat({{3, 0, 0, 0}, nonce, sent}))), ReplyFrame(113, 1));
  EXPECT_EQ(client->Exchange(Frame(113, Cat({{17, 0, 0, 0}, nonce, sent}))), ReplyFrame(113, 251));

  Bytes stored = Replace(record, 62, {0, 0});
  for (auto [entry, expected] : {std::pair<uint8_t, Bytes>{3, stored}, {4, Bytes(168)}}) {
    auto reply = client->Exchange(Frame(114, {entry, 0, 0, 0}));
    ASSERT_TRUE(reply && reply->size() == 180);
    Bytes p = Payload(*reply);
    EXPECT_EQ(p[0], entry);
    EXPECT_EQ(p[2], 1);  // entries written
    Bytes got = Slice(p, 8, 168);
    EXPECT_EQ(Replace(got, 24, Xor(Slice(got, 24, 20), Digest(kKey, Slice(p, 4, 4)))), expected);
  }
  EXPECT_EQ(client->Exchange(Frame(114, {3})), ReplyFrame(114, 251));
  EXPECT_FALSE(LogHolds("ppp-s3cret"));
}

// reported is the count the read must give, either the number written or the ppp_auth_count
// override.
struct AuthCase {
  const char* name;
  std::string keys;
  uint8_t reported;
};

void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class PppAuth : public EmulatorConfig, public testing::WithParamInterface<AuthCase> {};

// Sixteen 20-byte names and sixteen 20-byte secrets, each secret masked with the same 16-byte mask
// applied cyclically. The read reply is 4 + 8 + 320 + 320 = 652 bytes.
TEST_P(PppAuth, TableRoundTripsAndReportsItsCount) {
  ASSERT_NO_FATAL_FAILURE(StartKeys(std::string("pw=") + kKey + GetParam().keys));
  auto client = LogIn(kKey);
  Bytes names(320), secrets(320);
  for (size_t i = 0; i < 2; ++i) {
    names = Replace(names, 20 * i, Text("user" + std::to_string(i)));
    secrets = Replace(secrets, 20 * i, Text("auth-s3cret-" + std::to_string(i)));
  }
  Bytes nonce = {0xaa, 0xbb, 0xcc, 0xdd};
  Bytes mask = Digest(kKey, nonce);
  Bytes masked;
  for (size_t i = 0; i < 16; ++i) masked = Cat({masked, Xor(Slice(secrets, 20 * i, 20), mask)});
  ASSERT_EQ(client->Exchange(Frame(115, Cat({{2, 0, 0, 0}, nonce, names, masked}))), ReplyFrame(115, 1));

  auto reply = client->Exchange(Frame(116));
  ASSERT_TRUE(reply && reply->size() == 652);
  Bytes p = Payload(*reply);
  EXPECT_EQ(p[0], GetParam().reported);
  EXPECT_EQ(Slice(p, 8, 320), names);
  Bytes read_mask = Digest(kKey, Slice(p, 4, 4));
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(Xor(Slice(p, 328 + 20 * i, 20), read_mask), Slice(secrets, 20 * i, 20)) << i;
  EXPECT_FALSE(LogHolds("auth-s3cret"));
}

INSTANTIATE_TEST_SUITE_P(Counts, PppAuth,
                         testing::Values(AuthCase{"Written", "", 2}, AuthCase{"Overridden", ",ppp_auth_count=20", 20}),
                         [](const auto& info) { return info.param.name; });

// Without --log-secrets every secret a frame carries is "xx" in the log, and nothing else is: the plain login
// (the password itself), a new password written in the plain form, the masked mail, PPP and private key fields.
TEST_F(EmulatorConfig, LogLeavesOutEverySecretButNothingElse) {
  std::string error;
  devsim_ = lab::Devsim::Start({"--device", "name=d,ip=127.0.0.2,app=0x80004000,pw=hunter2"}, "", &error,
                               lab::LogSecrets::kHidden);
  ASSERT_TRUE(devsim_) << error;
  auto client = LogIn("hunter2", Form::kPlain);
  const Bytes nonce = {1, 2, 3, 4};
  const Bytes mask = Digest("hunter2", nonce);
  struct Sent {
    Bytes frame;
    uint8_t reply_code;
  };
  const Sent sent[] = {
      {Frame(10, SecretPayload("hunter2", "k3y-pr1vate", false, false)), 10},
      {Frame(96, Cat({nonce, Resized(Text("acct"), 16), Xor(Resized(Text("m4il-pw"), 16), mask)})), 96},
      {Frame(97), 97},
      {Frame(113, Cat({{1, 0, 0, 0}, nonce, Replace(Bytes(168, 0), 24, Xor(Resized(Text("ppp-pw"), 20), mask))})), 113},
      {Frame(114, {1, 0, 0, 0}), 114},
      {Frame(115, Cat({{1, 0, 0, 0}, nonce, Resized(Text("user"), 320), Xor(Resized(Text("auth-pw"), 20), mask),
                       Bytes(300, 0)})),
       115},
      {Frame(116), 116},
      {Frame(17, SecretPayload("hunter2", "n3wpass", true, false)), 17},
  };
  for (const Sent& s : sent) {
    auto reply = client->Exchange(s.frame);
    ASSERT_TRUE(reply) << int{s.frame[0]};
    ASSERT_EQ(Slice(*reply, 0, 2), (Bytes{s.reply_code, 1})) << int{s.frame[0]};
  }
  client.reset();
  // Frame code and direction -> the hidden payload ranges (offset, size).
  const std::map<std::pair<uint8_t, bool>, std::vector<std::pair<size_t, size_t>>> hidden = {
      {{1, true}, {{0, 16}}},     {{10, true}, {{4, 16}, {24, 16}}}, {{17, true}, {{4, 16}, {24, 16}}},
      {{96, true}, {{20, 16}}},   {{97, false}, {{20, 16}}},         {{113, true}, {{32, 20}}},
      {{114, false}, {{32, 20}}}, {{115, true}, {{328, 320}}},      {{116, false}, {{328, 320}}},
  };
  size_t checked = 0;
  for (const auto& e : WaitLog(*devsim_, 22)) {  // open, 10 exchanges, close
    // UDP entries and marker entries carry no frame and are skipped.
    if (e.local_port != kChannelPort || !e.marker.empty()) continue;
    for (const char* secret : {"hunter2", "k3y-pr1vate", "m4il-pw", "ppp-pw", "auth-pw", "n3wpass"}) {
      EXPECT_FALSE(Contains(e.bytes, secret)) << secret;
    }
    std::string want;
    // The lower-case hex the log would show with nothing hidden. Each hidden range then becomes
    // 'x' at hex offset 2 × (4 + offset), the 4 skipping the header.
    for (uint8_t b : e.bytes) want += "0123456789abcdef"[b >> 4] + std::string(1, "0123456789abcdef"[b & 15]);
    auto found = hidden.find({e.bytes.at(0), e.rx});
    if (found != hidden.end()) {
      ++checked;
      for (auto [offset, size] : found->second) want.replace(2 * (4 + offset), 2 * size, 2 * size, 'x');
    }
    EXPECT_EQ(e.hex, want) << int{e.bytes[0]} << (e.rx ? " rx" : " tx");
  }
  // Each of the nine map keys matches exactly one logged frame, the six requests and three read
  // replies carrying secrets.
  EXPECT_EQ(checked, 9u);
}

// payload is written over the channel, and query_args go with the UDP query.
struct SettingCase {
  const char* name;
  uint8_t code;
  Bytes payload;
  Bytes query_args;
  Bytes reported;  // the query's payload afterwards
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class Setting : public EmulatorConfig, public testing::WithParamInterface<SettingCase> {};

// The value written on the channel must come back through the UDP query. A payload one byte short
// is refused, and after command 23 the query no longer reports the written value.
TEST_P(Setting, QueryReportsWhatTheChannelWrote) {
  const SettingCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartDevice(std::string("pw=") + kKey));
  auto client = LogIn(kKey);
  ASSERT_EQ(client->Exchange(Frame(c.code, c.payload)), ReplyFrame(c.code, 1));
  EXPECT_EQ(Ask(Query(c.code, c.query_args)), QueryReply(c.code, c.reported));
  // A short payload changes nothing.
  if (!c.payload.empty()) {
    EXPECT_EQ(client->Exchange(Frame(c.code, Bytes(c.payload.begin(), c.payload.end() - 1))),
              ReplyFrame(c.code, 251));
  }
  ASSERT_EQ(client->Exchange(Frame(23)), ReplyFrame(23, 1));
  EXPECT_NE(Ask(Query(c.code, c.query_args)), QueryReply(c.code, c.reported));
}

// 164 bytes: 7 in byte 0, then four 40-byte blocks at 4, 44, 84 and 124, each starting with its
// name.
Bytes Snmp() {
  Bytes b(164);
  b[0] = 7;
  for (size_t i = 0; i < 4; ++i) b = Replace(b, 4 + 40 * i, Text("block" + std::to_string(i)));
  return b;
}

// The reported value can differ in size from the write: Ip writes 6 bytes but reports 4, Alert
// writes 8 and reports 6, and Watchdog writes 1 and reports 2.
INSTANTIATE_TEST_SUITE_P(
    Codes, Setting,
    testing::Values(SettingCase{"Name", 16, Resized(Text("renamed"), 40), {}, Resized(Text("renamed"), 40)},
                    SettingCase{"Watchdog", 18, {5}, {}, {5, 0}},
                    SettingCase{"Console", 25, {9}, {}, {9, 0}},
                    SettingCase{"TimeServer", 27, Resized(Text("pool.lan"), 40), {}, Resized(Text("pool.lan"), 40)},
                    SettingCase{"TimeZone", 28, {0x10, 0x0e, 0, 0, 5, 0, 0, 0}, {}, {0x10, 0x0e, 0, 0, 5, 0, 0, 0}},
                    SettingCase{"Ip", 33, {10, 9, 8, 7, 255, 0}, {0, 0}, {10, 9, 8, 7}},
                    SettingCase{"Netmask", 34, {255, 255, 0, 0, 0, 0}, {255, 0}, {255, 255, 0, 0}},
                    SettingCase{"IpMode", 36, {255, 0, 1}, {0, 0}, {1}},
                    SettingCase{"Dns", 39, {255, 0, 0, 0, 1, 1, 1, 1, 8, 8, 4, 4}, {0, 0}, {1, 1, 1, 1, 8, 8, 4, 4}},
                    SettingCase{"Snmp", 40, Snmp(), {}, Snmp()},
                    SettingCase{"Alert", 82, {1, 0, 2, 0, 3, 0, 0, 0}, {}, {1, 0, 2, 0, 3, 0}},
                    SettingCase{"CmdState", 100, {1, 2, 3, 4, 5, 6, 7, 8}, {}, {1, 2, 3, 4, 5, 6, 7, 8}},
                    SettingCase{"Modem", 101, {3}, {}, {3}}),
    [](const auto& info) { return info.param.name; });

// The 36-byte query reply carries the first 12 bytes of the written time at offset 20. Putting 12
// in the 16-bit field at offset 2 is refused.
TEST_F(EmulatorConfig, TimeSetsTheClockThatTheQueryReads) {
  ASSERT_NO_FATAL_FAILURE(StartDevice(std::string("pw=") + kKey));
  auto client = LogIn(kKey);
  // 2031-04-05 06:07:08.000, a Saturday.
  Bytes time = {131, 0, 3, 0, 6, 0, 5, 0, 6, 0, 7, 0, 8, 0, 0, 0};
  ASSERT_EQ(client->Exchange(Frame(26, time)), ReplyFrame(26, 1));
  auto reply = Ask(Query(26));
  ASSERT_TRUE(reply && reply->size() == 36);
  EXPECT_EQ(Slice(*reply, 20, 12), Slice(time, 0, 12));
  EXPECT_EQ(client->Exchange(Frame(26, Replace(time, 2, {12, 0}))), ReplyFrame(26, 251));
}

// Command 2 is answered, and then both connections close. For restart_ms the device neither
// answers queries nor keeps TCP connections. The sleep waits out the rest of the 400 ms since t0
// (a negative duration returns at once), after which queries and logins work again.
TEST_F(EmulatorConfig, RestartClosesEveryConnectionAndKeepsTheDeviceAway) {
  ASSERT_NO_FATAL_FAILURE(StartDevice(std::string("pw=") + kKey + ",restart_ms=400"));
  auto other = LogIn(kKey);
  auto client = LogIn(kKey);
  auto t0 = Clock::now();
  EXPECT_EQ(client->Exchange(Frame(2, {0, 0})), ReplyFrame(2, 1));
  EXPECT_TRUE(client->Closed(1000));
  EXPECT_TRUE(other->Closed(1000));
  EXPECT_FALSE(Ask(Query(16), 100));
  TcpClient refused(kIp);
  EXPECT_TRUE(!refused.connected() || refused.Closed(1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(400) - (Clock::now() - t0));
  EXPECT_TRUE(Ask(Query(16)));
  LogIn(kKey);
}

}  // namespace
