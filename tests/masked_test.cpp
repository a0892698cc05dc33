// Masked commands against the emulator on loopback: the frames are unmasked
// here with the login password, so every layout is checked byte for byte, and
// no secret ever shows in the emulator's log.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "masked.h"
#include "md5.h"
#include "support/bytes.h"
#include "support/device.h"
#include "tarnix.h"
#include "wire.h"

namespace {

using test_support::Bytes;
using test_support::Text;

// Computes a 16-byte MD5 into a preallocated buffer. If the digest fails it records a non-fatal
// failure and returns the 16 zero bytes, so the comparisons that follow fail visibly instead of
// aborting the test.
Bytes Md5Of(const Bytes& data) {
  Bytes d(16);
  if (!tarnix::md5(data.data(), data.size(), d.data())) ADD_FAILURE() << "no digest";
  return d;
}
// Builds a digest input as the string's characters followed by exactly four bytes from `four`,
// which is a nonce or the big-endian copy of T. The caller must supply four readable bytes.
Bytes Concat(const std::string& s, const uint8_t* four) {
  Bytes b(s.begin(), s.end());
  b.insert(b.end(), four, four + 4);
  return b;
}
// XOR with MD5(key, nonce), repeated from its start for 20-byte fields.
Bytes Unmask(const std::string& key, const uint8_t* nonce, const uint8_t* data, size_t n) {
  // The keystream is the digest of the key's characters followed by the four nonce bytes.
  const Bytes d = Md5Of(Concat(key, nonce));
  Bytes out(data, data + n);
  // The index wraps every 16 bytes. For n = 20, bytes 16 to 19 reuse digest bytes 0 to 3; for
  // example, out[17] is XORed with d[1].
  for (size_t i = 0; i < n; ++i) out[i] ^= d[i % 16];
  return out;
}

TEST(Mask, IsItsOwnInverse) {
  const uint8_t nonce[4] = {1, 2, 3, 4};
  uint8_t f[20];
  // The pattern i * 7 gives 20 distinct bytes (0, 7, …, 133), all below 256, so a mismatch at any
  // position is visible.
  for (int i = 0; i < 20; ++i) f[i] = static_cast<uint8_t>(i * 7);
  const tarnix::masked::Mask m("key", nonce);
  m.apply20(f);
  Bytes original(20);
  for (int i = 0; i < 20; ++i) original[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
  // The masked field is checked against the test's own Unmask applied to an untouched copy. This
  // shows that apply20 uses the same key, nonce and 16-byte wrap.
  EXPECT_EQ(Bytes(f, f + 20), Unmask("key", nonce, original.data(), 20)) << "MD5(key, nonce), bytes 0-3 again";
  // A second application must restore the input, because XOR with the same 20-byte keystream
  // cancels itself.
  m.apply20(f);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(f[i], static_cast<uint8_t>(i * 7));
}

// Both in one emulator: a device of the digest family and one of the plain family.
const test_support::LoopbackDevice kDigestDevice{"m", "127.0.0.2", 0x0d, 0x80004100u};
// The two devices share one emulator but have different addresses. Start tells them apart only by
// application ID.
const test_support::LoopbackDevice kPlainDevice{"p", "127.0.0.3", 0x0e, 0x80004012u};

// Within one test, all Start calls share a single emulator. Every attached session is recorded so
// that TearDown can detach it.
class Masked : public ::testing::Test {
 protected:
  // Attaches the device of that application ID (starting the emulator with both devices and the extra keys
  // first) and logs in unless told not to.
  int32_t Start(uint32_t app = kDigestDevice.app, const std::string& keys = "", bool login = true) {
    // The emulator starts only on the first Start of a test. The `keys` of later calls are
    // ignored, and both devices get the same extra keys.
    if (!devsim_) {
      std::string error;
      devsim_ = lab::Devsim::Start({"--device", kDigestDevice.Keys() + keys, "--device", kPlainDevice.Keys() + keys},
                                   "", &error);
      EXPECT_NE(devsim_, nullptr) << error;
    }
    // Any application ID other than the digest device's selects the plain device.
    const DSINFO d = (app == kDigestDevice.app ? kDigestDevice : kPlainDevice).Record();
    int32_t s = -1;
    EXPECT_EQ(dsc_Attach(&d, &s), DSC_OK);
    sessions_.push_back(s);
    // The timeout is set before the login, so the login exchange already uses it.
    dsc_LibSetTimeout(s, 300, 2);
    if (login) {
      // A failed login is a non-fatal expectation; the session is still returned and recorded for
      // detaching.
      EXPECT_EQ(dsc_Login(s, "pw"), DSC_OK);
    }
    return s;
  }
  // Every session from every Start is detached. The emulator goes away afterwards, with the
  // fixture's unique_ptr.
  void TearDown() override {
    for (int32_t s : sessions_) dsc_Detach(s);
  }
  // The payload of the last frame of that code the emulator received.
  Bytes LastPayload(uint8_t code) const {
    // Every received frame is scanned and `found` is overwritten on each match, so the last frame
    // of that code wins. If there is no match, the result is empty.
    Bytes found;
    for (const auto& e : devsim_->Received())
      if (e.local_port == 4900 && e.bytes.size() >= 4 && e.bytes[0] == code) found.assign(e.bytes.begin() + 4, e.bytes.end());
    return found;
  }
  bool LogContains(const std::string& text) const {
    // Each log entry is turned into text and searched. A plaintext must not appear in any entry.
    for (const auto& e : devsim_->Log())
      if (std::string(e.bytes.begin(), e.bytes.end()).find(text) != std::string::npos) return true;
    return false;
  }

  // This stays null until the first Start; LastPayload and LogContains need it set.
  std::unique_ptr<lab::Devsim> devsim_;
  std::vector<int32_t> sessions_;
};

// The payload is 40 bytes. Bytes 0–3 hold T as stored, 4–19 the new password masked, 20–23 T
// big-endian, and 24–39 a check digest.
TEST_F(Masked, PasswordPayloadAfterADigestLogin) {
  const int32_t s = Start();
  ASSERT_EQ(dsc_SetPassword(s, "newpass"), DSC_OK);
  const Bytes p = LastPayload(17);
  ASSERT_EQ(p.size(), 40u);
  // get_raw reads the four bytes as they lie in memory. The same four bytes serve unchanged as the
  // mask's nonce.
  const uint32_t t = tarnix::wire::get_raw<uint32_t>(p.data());
  EXPECT_EQ(tarnix::wire::get_be32(p.data() + 20), t) << "T little-endian, then big-endian";
  // The mask key is the password given at login, not the new one. The new password is padded with
  // zeros to 16 bytes before masking.
  EXPECT_EQ(Unmask("pw", p.data(), p.data() + 4, 16), Text("newpass", 16));
  // The check value is the digest of the new password followed by the big-endian copy of T at byte
  // 20, not the raw bytes 0–3.
  EXPECT_EQ(Bytes(p.begin() + 24, p.end()), Md5Of(Concat("newpass", p.data() + 20)));
  EXPECT_FALSE(LogContains("newpass"));
}

TEST_F(Masked, PlainLoginWritesThePasswordOverTheCheckValue) {
  const int32_t plain = Start(0x80004012u);
  // The plain session is attached first and the digest session second, to show that each session
  // keeps the payload form of its own device.
  const int32_t digest = Start(0x80004100u);  // logged in later: must not change the first session's form
  ASSERT_EQ(dsc_SetPassword(plain, "newpass"), DSC_OK);
  const Bytes p = LastPayload(17);
  ASSERT_EQ(p.size(), 40u);
  const Bytes check = Md5Of(Concat("newpass", p.data() + 20));
  // The plaintext overwrites the front of the check digest. "newpass" is 7 characters plus a
  // terminator, so bytes 24–31 hold it and bytes 32–39 keep check bytes 8–15.
  Bytes want = Text("newpass", 8);  // characters and one zero byte
  want.insert(want.end(), check.begin() + 8, check.end());
  EXPECT_EQ(Bytes(p.begin() + 24, p.end()), want);
  // The masked field at bytes 4–19 is built the same way as in the digest form.
  EXPECT_EQ(Unmask("pw", p.data(), p.data() + 4, 16), Text("newpass", 16));
  (void)digest;
}

TEST_F(Masked, LengthAndOrderChecks) {
  const int32_t s = Start();
  // The limits are different: a 16-character password is refused while 15 passes, but for the
  // private key 15 is already refused and 14 passes.
  EXPECT_EQ(dsc_SetPassword(s, std::string(16, 'p').c_str()), DSC_EINVAL);
  EXPECT_EQ(dsc_SetPassword(s, std::string(15, 'p').c_str()), DSC_OK);
  EXPECT_EQ(dsc_SetPrivateKey(s, std::string(15, 'k').c_str()), DSC_EINVAL);
  EXPECT_EQ(dsc_SetPrivateKey(s, std::string(14, 'k').c_str()), DSC_OK);
  // Index 17 is out of range for the PPP configuration, and a negative count is refused for the
  // auth table.
  EXPECT_EQ(dsc_SetPPPConfig(s, 17, nullptr), DSC_EINVAL);
  EXPECT_EQ(dsc_SetPPPAuthTable(s, -1, nullptr), DSC_EINVAL);
  int32_t count = 0;
  // A valid count pointer does not help: a null table is still refused.
  EXPECT_EQ(dsc_GetPPPAuthTable(s, &count, nullptr), DSC_EINVAL);

  // This session is attached without a login, to show the order in which the checks run.
  const int32_t out = Start(0x80004100u, "", false);
  // A null password is refused even without a login, so the text argument is checked before the
  // session's channel.
  EXPECT_EQ(dsc_SetPassword(out, nullptr), DSC_EINVAL) << "text before session";
  // An unattached session number is refused with the same code as a bad argument.
  EXPECT_EQ(dsc_SetPassword(300, nullptr), DSC_EINVAL);
  // With valid text, the missing login is what gets reported.
  EXPECT_EQ(dsc_SetPassword(out, "x"), DSC_ENOCHANNEL);
  EXPECT_EQ(dsc_SetMailAcount(out, nullptr, nullptr), DSC_ENOCHANNEL) << "pointers after the login check";
  // Both pointers are null, yet the channel error wins here as well, because this command checks
  // the login before its pointers.
  EXPECT_EQ(dsc_GetPPPAuthTable(out, nullptr, nullptr), DSC_ENOCHANNEL);
}

TEST_F(Masked, MailAccountIsCutAndMaskedWithTheLoginPassword) {
  const int32_t s = Start();
  // The password is changed first, so the mailbox frame follows a change made within the same
  // session.
  ASSERT_EQ(dsc_SetPassword(s, "changed"), DSC_OK);
  // The 24-character account name is cut to 15 characters plus a terminator.
  ASSERT_EQ(dsc_SetMailAcount(s, "a-very-long-account-name", "mailsecret"), DSC_OK);
  const Bytes p = LastPayload(96);
  // The payload is 36 bytes. Bytes 0–3 hold the nonce, 4–19 the account as plain text, and 20–35
  // the masked mailbox password.
  ASSERT_EQ(p.size(), 36u);
  EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 20), Text("a-very-long-acc", 16));
  EXPECT_EQ(Unmask("pw", p.data(), p.data() + 20, 16), Text("mailsecret", 16)) << "still the login's password";
  EXPECT_FALSE(LogContains("mailsecret"));
}

TEST_F(Masked, PppSecretsAreCutAtNineteenAndMaskedOverTwenty) {
  const int32_t s = Start();
  PPPCONFIGINFO cfg;
  // Filling with 0x41 makes any byte the library rewrites stand out from those copied as they are.
  std::memset(&cfg, 0x41, sizeof cfg);
  std::memcpy(cfg.secret, "0123456789abcdefghij", 20);  // 20 characters, no terminator
  // The two bytes at record offset 62 are set non-zero, to show that the library clears them in
  // the frame.
  cfg.unused62[0] = cfg.unused62[1] = 0x77;
  ASSERT_EQ(dsc_SetPPPConfig(s, 3, &cfg), DSC_OK);
  const Bytes p = LastPayload(113);
  // 176 bytes are the index at byte 0, the nonce at bytes 4–7 and the whole 168-byte record from
  // byte 8. The secret lies at record offset 24.
  ASSERT_EQ(p.size(), 176u);
  EXPECT_EQ(p[0], 3);
  // Only 19 characters and a terminator are kept. They are masked over the full 20-byte field, so
  // the mask's bytes 16–19 reuse digest bytes 0–3.
  EXPECT_EQ(Unmask("pw", p.data() + 4, p.data() + 8 + 24, 20), Text("0123456789abcdefghi", 20));
  EXPECT_EQ(p[8 + 62], 0);
  EXPECT_EQ(p[8 + 63], 0);
  // The first and last record bytes (offsets 0 and 167) keep the 0x41 fill, so the other fields
  // travel unchanged.
  EXPECT_EQ(p[8 + 0], 0x41);
  EXPECT_EQ(p[8 + 167], 0x41);

  PPPAUTHTABLEINFO table;
  std::memset(&table, 0x42, sizeof table);
  // strcpy leaves the secret's bytes after its terminator at 0x42, which lets the test see whether
  // the library pads the secret with zeros.
  std::strcpy(table.secrets[1], "authsecret");
  ASSERT_EQ(dsc_SetPPPAuthTable(s, 2, &table), DSC_OK);
  const Bytes a = LastPayload(115);
  // 648 = 8 + 16 names × 20 + 16 secrets × 20. Names start at byte 8 and secrets at byte 328; with
  // a count of 2, only entries 0 and 1 carry data.
  ASSERT_EQ(a.size(), 648u);
  EXPECT_EQ(a[0], 2);
  EXPECT_EQ(Bytes(a.begin() + 8, a.begin() + 28), Bytes(20, 0x42)) << "name 0 copied whole";
  // Secret 1 lies at 328 + 20. The 0x42 bytes after its terminator come back as zeros, so the
  // whole field is padded before masking.
  EXPECT_EQ(Unmask("pw", a.data() + 4, a.data() + 328 + 20, 20), Text("authsecret", 20));
  // 48 = 8 + 2 × 20, the first name after the two counted ones.
  EXPECT_EQ(Bytes(a.begin() + 48, a.begin() + 328), Bytes(280, 0)) << "names 2 to 15";
  // 368 = 328 + 2 × 20, the first secret after the two counted ones.
  EXPECT_EQ(Bytes(a.begin() + 368, a.end()), Bytes(280, 0)) << "secrets 2 to 15";
  EXPECT_FALSE(LogContains("authsecret"));
}

// The read commands against what the emulator kept from the writes.
PPPCONFIGINFO PppEntry(uint8_t fill, const char* secret) {
  // The expected record is built the way a round trip returns it: the secret is zeroed before
  // copying, so bytes past its terminator are 0, and the two bytes at offset 62 are cleared as the
  // library sends them.
  PPPCONFIGINFO c;
  std::memset(&c, fill, sizeof c);
  std::memset(c.secret, 0, sizeof c.secret);
  std::strcpy(c.secret, secret);
  c.unused62[0] = c.unused62[1] = 0;
  return c;
}
// The whole object is compared byte for byte, so every byte of both records must match.
bool Same(const PPPCONFIGINFO& a, const PPPCONFIGINFO& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(Masked, ReadsReturnWhatTheWritesStored) {
  // The extra key makes the emulator report three PPP entries for the reads below.
  const int32_t s = Start(0x80004100u, ",ppp_entries=3");
  ASSERT_EQ(dsc_SetMailAcount(s, "account", "mailsecret"), DSC_OK);
  char account[15], password[15];
  // Filling the 15-byte buffers first shows that the read writes all 15 bytes, with zeros after
  // the text.
  std::memset(account, 'x', sizeof account);
  std::memset(password, 'x', sizeof password);
  ASSERT_EQ(dsc_RetriveMailAcount(s, account, password), DSC_OK);
  EXPECT_EQ(Bytes(account, account + 15), Text("account", 15));
  EXPECT_EQ(Bytes(password, password + 15), Text("mailsecret", 15));

  // The second secret has 19 characters, the longest that survives the write.
  const PPPCONFIGINFO one = PppEntry(0x31, "first"), two = PppEntry(0x32, "0123456789abcdefghi");
  ASSERT_EQ(dsc_SetPPPConfig(s, 1, &one), DSC_OK);
  ASSERT_EQ(dsc_SetPPPConfig(s, 2, &two), DSC_OK);
  PPPCONFIGINFO single;
  // A non-zero index reads just that one entry back.
  ASSERT_EQ(dsc_GetPPPConfig(s, 2, &single), DSC_OK);
  EXPECT_TRUE(Same(single, two));

  // Entry 0: the device counts 3, so entries 1 and 2 are asked for; the buffer
  // is cleared for three records and the fourth is not touched.
  PPPCONFIGINFO all[4];
  std::memset(all, 0xee, sizeof all);
  // Frames are counted before the index-0 read, so only the requests it makes are examined below.
  const size_t before = devsim_->Received().size();
  ASSERT_EQ(dsc_GetPPPConfig(s, 0, all), DSC_OK);
  EXPECT_TRUE(Same(all[0], one));
  EXPECT_TRUE(Same(all[1], two));
  EXPECT_TRUE(Same(all[2], PPPCONFIGINFO{}));
  EXPECT_EQ(all[3].settings[0], 0xee);
  std::vector<uint8_t> asked;
  const auto received = devsim_->Received();
  // Read requests are the 8-byte frames with code 114 on the channel port. Their byte 4 is the
  // entry index asked for.
  for (size_t i = before; i < received.size(); ++i)
    if (received[i].local_port == 4900 && received[i].bytes.size() == 8 && received[i].bytes[0] == 114)
      asked.push_back(received[i].bytes[4]);
  EXPECT_EQ(asked, (std::vector<uint8_t>{1, 2}));

  // Zero-initialising the table makes its padding and unused entries match what the read writes
  // back.
  PPPAUTHTABLEINFO table{};
  for (int i = 0; i < 3; ++i) {
    std::snprintf(table.names[i], sizeof table.names[i], "user%d", i);
    std::snprintf(table.secrets[i], sizeof table.secrets[i], "secret%d", i);
  }
  ASSERT_EQ(dsc_SetPPPAuthTable(s, 3, &table), DSC_OK);
  PPPAUTHTABLEINFO back;
  // The 0x55 fill shows that the read writes the whole table, including the zero entries after the
  // three set.
  std::memset(&back, 0x55, sizeof back);
  int32_t count = -1;
  ASSERT_EQ(dsc_GetPPPAuthTable(s, &count, &back), DSC_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::memcmp(&back, &table, sizeof table), 0) << "entries 3 to 15 zero";
}

TEST_F(Masked, FailedReadsLeaveNothingThatLooksMeaningful) {
  {
    // The key makes the emulator answer command 97 with status 254, which the library reports as
    // DSC_ESTATUS254.
    const int32_t s = Start(0x80004100u, ",cmd_status=97:254");
    char account[15], password[15];
    std::memset(account, 'x', sizeof account);
    std::memset(password, 'y', sizeof password);
    EXPECT_EQ(dsc_RetriveMailAcount(s, account, password), DSC_ESTATUS254);
    // A failed mailbox read leaves both buffers as they were.
    EXPECT_EQ(Bytes(account, account + 15), Bytes(15, 'x'));
    EXPECT_EQ(Bytes(password, password + 15), Bytes(15, 'y'));
  }
  // The fixture is emptied by hand so that the automatic TearDown does not detach these sessions
  // again. Resetting the emulator lets the next Start launch one with new keys.
  TearDown();
  sessions_.clear();
  devsim_.reset();
  {
    const int32_t s = Start(0x80004100u, ",cmd_status=116:254,ppp_auth_count=3");
    PPPAUTHTABLEINFO table;
    std::memset(&table, 0x55, sizeof table);
    int32_t count = 7;
    EXPECT_EQ(dsc_GetPPPAuthTable(s, &count, &table), DSC_ESTATUS254);
    // Unlike the mailbox read, a failed auth-table read sets the count to 0 and zeroes the whole
    // table.
    EXPECT_EQ(count, 0);
    const PPPAUTHTABLEINFO cleared{};
    EXPECT_EQ(std::memcmp(&table, &cleared, sizeof table), 0);
  }
}

TEST_F(Masked, DeviceCountsAboveSixteenAreTakenAsSixteen) {
  // The third entry's command is refused: the two decoded stay, sixteen
  // records are cleared, and the seventeenth is never touched.
  const int32_t s = Start(0x80004100u, ",ppp_entries=20,ppp_auth_count=20,cmd_status=114:254:3");
  const PPPCONFIGINFO one = PppEntry(0x31, "a"), two = PppEntry(0x32, "b");
  ASSERT_EQ(dsc_SetPPPConfig(s, 1, &one), DSC_OK);
  ASSERT_EQ(dsc_SetPPPConfig(s, 2, &two), DSC_OK);
  // Seventeen records are allocated, so the one past the sixteen counted shows whether the read
  // writes too far.
  PPPCONFIGINFO all[17];
  std::memset(all, 0xee, sizeof all);
  EXPECT_EQ(dsc_GetPPPConfig(s, 0, all), DSC_ESTATUS254);
  EXPECT_TRUE(Same(all[0], one));
  EXPECT_TRUE(Same(all[1], two));
  for (int i = 2; i < 16; ++i) EXPECT_TRUE(Same(all[i], PPPCONFIGINFO{})) << i;
  EXPECT_EQ(all[16].settings[0], 0xee);

  PPPAUTHTABLEINFO table;
  int32_t count = -1;
  // The auth table's reported count of 20 comes back as 16.
  ASSERT_EQ(dsc_GetPPPAuthTable(s, &count, &table), DSC_OK);
  EXPECT_EQ(count, 16);
}

TEST_F(Masked, NewPasswordServesTheNextLoginOfEitherForm) {
  // The first pass starts the emulator and the second reuses it. Each pass attaches its own
  // device, so both payload forms are tried.
  for (const uint32_t app : {0x80004100u, 0x80004012u}) {
    SCOPED_TRACE(app);
    const int32_t s = Start(app);
    ASSERT_EQ(dsc_SetPassword(s, "newpass"), DSC_OK);
    ASSERT_EQ(dsc_Logout(s), DSC_OK);
    // Any failure code passes; all that matters is that the old password no longer logs in.
    EXPECT_NE(dsc_Login(s, "pw"), DSC_OK);
    EXPECT_EQ(dsc_Login(s, "newpass"), DSC_OK);
  }
}

}  // namespace
