/*
 * Answers the TCP configuration channel of one emulated device, one request frame at a time.
 * AnswerFrame decodes the frame, finds the command's row, refuses every row not marked
 * before_login until Login has succeeded, runs the row's handler against the device settings and
 * the connection's ChannelState, and shapes the reply with the fault knobs. Challenge leaves a
 * random challenge that the next Login uses up. A successful Login stores the password as the
 * connection's key, and every masked field is XORed with MD5 of that key and the field's own
 * nonce. SecretSpans tells the traffic log which bytes of a frame carry secrets.
 */
#include "channel.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <string_view>
#include <utility>

#include "records.h"
#include "serial.h"
#include "transfer.h"

namespace devsim {
namespace {

using namespace wire;
using Digest = std::array<uint8_t, kMaskSize>;
using Bytes = std::span<const uint8_t>;

// A login response is compared byte for byte with a digest-sized buffer, so the two sizes must
// agree.
static_assert(kLoginResponseSize == kMaskSize);

// Devices of this application family take the password itself, not a digest.
constexpr uint32_t kPlainFamily = 0x80004000;
// Clearing the low eight bits lets every app value that shares the upper 24 bits with kPlainFamily
// count as the plain family.
constexpr uint32_t kFamilyMask = ~uint32_t{0xff};

bool PlainForm(const DeviceConfig& device) { return (device.identity.app & kFamilyMask) == kPlainFamily; }

// MD5 over text followed by four bytes. Without a digest nothing can match, so all ones stands in, which no
// response or check value of a peer is expected to be.
Digest Md5(std::string_view text, Bytes tail) {
  std::vector<uint8_t> input(text.begin(), text.end());
  input.insert(input.end(), tail.begin(), tail.end());
  Digest out{};
  unsigned int size = 0;
  // A digest whose reported length is not kMaskSize counts as a failure too, so the copy into the
  // fixed array is never partial.
  if (EVP_Digest(input.data(), input.size(), out.data(), &size, EVP_md5(), nullptr) != 1 || size != out.size()) {
    std::fprintf(stderr, "tarnix-devsim: MD5 unavailable, logins and masked commands fail\n");
    out.fill(0xff);
  }
  return out;
}

// Masking and unmasking are the same XOR; a 20-byte field takes the digest's first bytes again.
void ApplyMask(std::span<uint8_t> field, const Digest& mask) {
  // With the 16-byte MD5 digest, field byte 16 takes mask[0] and byte 19 takes mask[3].
  for (size_t i = 0; i < field.size(); ++i) field[i] ^= mask[i % mask.size()];
}

void RandomBytes(std::span<uint8_t> out) {
  // RAND_bytes reports success with 1; otherwise each byte comes from std::random_device, keeping
  // only the low eight bits of each draw.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return;
  std::random_device random;
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
}

// The characters of a zero-filled field, up to its first zero.
std::string FieldText(Bytes field) {
  // A field without any zero yields all of its bytes.
  auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return {field.begin(), end};
}

void PutText(std::span<uint8_t> field, std::string_view text) {
  // Zero-filling first pads a short text; a text at least as long as the field is cut to the field
  // and leaves no terminating zero.
  std::fill(field.begin(), field.end(), 0);
  std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
}

// The key is the password of this connection's login, not the current setting, so a password
// change in the same session leaves the masks as they were.
Digest Mask(const ChannelState& state, Bytes nonce) { return Md5(state.key, nonce); }

// Status 251 with an empty payload, the reply to every malformed or rejected setter request.
const ChannelAnswer kRefused{kChannelRefused, {}};

// Overwrites any challenge not yet used, so only the latest one can be answered.
ChannelAnswer Challenge(Responder&, ChannelState& state, Bytes) {
  std::array<uint8_t, kChallengeSize> challenge{};
  RandomBytes(challenge);
  state.challenge = challenge;
  return {kChannelOk, {challenge.begin(), challenge.end()}};
}

// The usual form is MD5 of the password followed by the challenge; the plain form is the password
// itself, cut to kMaxPasswordLength and zero-padded to digest size, and ignores the challenge.
Digest ExpectedResponse(const DeviceConfig& device, Bytes challenge) {
  const std::string& pw = device.settings.pw;
  if (!PlainForm(device)) return Md5(pw, challenge);
  Digest out{};
  PutText(out, std::string_view(pw).substr(0, kMaxPasswordLength));
  return out;
}

ChannelAnswer Login(Responder& responder, ChannelState& state, Bytes payload) {
  const DeviceConfig& device = responder.device();
  // A challenge answers one login only, so a recorded response cannot be played again.
  auto challenge = std::exchange(state.challenge, std::nullopt);
  // Cleared before checking, so a failed login also logs out a connection that was logged in.
  state.logged_in = false;
  // Plain-form devices accept a login without a prior challenge; all others need one, and a
  // payload of any other length always fails.
  if (payload.size() == kLoginResponseSize && (PlainForm(device) || challenge)) {
    // The all-zero fallback challenge is reached only for plain-form devices, whose expected
    // response does not use it.
    Digest expected = ExpectedResponse(device, challenge.value_or(std::array<uint8_t, kChallengeSize>{}));
    // CRYPTO_memcmp takes the same time however many bytes match.
    state.logged_in = CRYPTO_memcmp(payload.data(), expected.data(), expected.size()) == 0;
  }
  state.plain = state.logged_in && PlainForm(device);
  // A failed login clears the key, so masks of a logged-out connection no longer derive from the
  // password.
  state.key = state.logged_in ? device.settings.pw : std::string();
  // The failure status is configurable through faults.login_status rather than fixed.
  return {state.logged_in ? kChannelOk : device.faults.login_status, {}};
}

// The secret of a password or private key payload once its check value holds; after a plain login a new
// password may carry itself and a zero in place of the check value's start.
std::optional<std::string> CheckedSecret(const ChannelState& state, Bytes payload, bool plain_allowed) {
  using P = SecretPayload;
  // The payload holds the masked secret, its nonce, a check value and a second nonce for the
  // check; anything shorter is refused.
  if (payload.size() < P::kSize) return std::nullopt;
  Digest field{};
  std::copy_n(payload.begin() + P::kSecret, field.size(), field.begin());
  // Unmasking uses the first nonce; the secret then ends at its first zero.
  ApplyMask(field, Mask(state, payload.subspan(P::kNonce, kNonceSize)));
  std::string secret = FieldText(field);
  if (secret.size() > kMaxPasswordLength) return std::nullopt;
  Bytes check = payload.subspan(P::kCheck, kMaskSize);
  // The check value is MD5 of the unmasked secret followed by the second nonce, so it proves the
  // sender knew the login key.
  Digest expected = Md5(secret, payload.subspan(P::kCheckNonce, kNonceSize));
  if (CRYPTO_memcmp(check.data(), expected.data(), expected.size()) == 0) return secret;
  // Only SetPassword passes plain_allowed, and only a connection whose login sent the password
  // itself can use this form: the check field must begin with the secret's bytes and a zero after
  // them.
  bool plain = plain_allowed && state.plain && std::equal(secret.begin(), secret.end(), check.begin()) &&
               check[secret.size()] == 0;
  if (plain) return secret;
  return std::nullopt;
}

ChannelAnswer SetPassword(Responder& device, ChannelState& state, Bytes payload) {
  auto secret = CheckedSecret(state, payload, true);
  if (!secret) return kRefused;
  // Only the setting changes; state.key keeps the old password for the rest of this connection.
  device.device().settings.pw = *secret;
  // A default answer is status 1 with an empty payload.
  return {};
}

ChannelAnswer SetPrivateKey(Responder& device, ChannelState& state, Bytes payload) {
  auto secret = CheckedSecret(state, payload, false);
  if (!secret) return kRefused;
  device.device().settings.private_key = *secret;
  return {};
}

ChannelAnswer SetMailAccount(Responder& device, ChannelState& state, Bytes payload) {
  using P = MailAccountPayload;
  // The account text stays unmasked; only the password field is XORed with the mask.
  if (payload.size() < P::kSize) return kRefused;
  Digest password{};
  std::copy_n(payload.begin() + P::kPassword, password.size(), password.begin());
  ApplyMask(password, Mask(state, payload.subspan(P::kNonce, kNonceSize)));
  Settings& s = device.device().settings;
  // The account field's last byte is left out, so at most kAccountWidth - 1 characters are taken
  // even without a zero.
  s.mail_account = FieldText(payload.subspan(P::kAccount, P::kAccountWidth - 1));
  // The password has no check value here: whatever unmasks to text before the first zero is
  // stored.
  s.mail_password = FieldText(password);
  return {};
}

ChannelAnswer ReadMailAccount(Responder& device, ChannelState& state, Bytes) {
  using P = MailAccountPayload;
  const Settings& s = device.device().settings;
  // Bytes the steps below do not write stay zero.
  std::vector<uint8_t> out(P::kSize);
  std::span<uint8_t> bytes(out);
  // A fresh nonce per reply makes the same password mask differently each time.
  RandomBytes(bytes.subspan(P::kNonce, kNonceSize));
  PutText(bytes.subspan(P::kAccount, P::kAccountWidth - 1), s.mail_account);
  std::span<uint8_t> password = bytes.subspan(P::kPassword, kMaskSize);
  // Only the first kMaskSize - 1 bytes take text, so the password's last byte is zero before
  // masking.
  PutText(password.first(kMaskSize - 1), s.mail_password);
  // Masking the whole field after the text is in hides the padding zeros as well.
  ApplyMask(password, Mask(state, bytes.subspan(P::kNonce, kNonceSize)));
  return {kChannelOk, std::move(out)};
}

ChannelAnswer SetPppConfig(Responder& device, ChannelState& state, Bytes payload) {
  using P = PppConfigPayload;
  using R = PppConfigRecord;
  // An entry number above kMaxPppEntry is refused before it is used as a map key.
  if (payload.size() < P::kSize || payload[P::kEntry] > kMaxPppEntry) return kRefused;
  std::array<uint8_t, R::kSize> record{};
  std::copy_n(payload.begin() + P::kRecord, record.size(), record.begin());
  // Only the record's secret part is masked; the rest of the record travels in the clear.
  ApplyMask(std::span(record).subspan(R::kSecret, kLongSecretSize), Mask(state, payload.subspan(P::kNonce, kNonceSize)));
  // The unused bytes are zeroed before storing, so a later read returns zeros there whatever was
  // sent.
  std::fill_n(record.begin() + R::kUnused, R::kUnusedWidth, 0);
  // A write to an entry replaces any record already stored under that number.
  device.device().settings.ppp_config[payload[P::kEntry]] = record;
  return {};
}

// A configured ppp_entries wins; otherwise the count is the number of stored entries whose key is
// not 0, so entry 0 is never counted.
uint8_t PppEntries(const Settings& s) {
  if (s.ppp_entries) return *s.ppp_entries;
  return static_cast<uint8_t>(std::count_if(s.ppp_config.begin(), s.ppp_config.end(),
                                            [](const auto& entry) { return entry.first != 0; }));
}

ChannelAnswer GetPppConfig(Responder& device, ChannelState& state, Bytes payload) {
  using P = PppConfigPayload;
  using R = PppConfigRecord;
  // The request holds only the entry number; its size is checked against the smaller request
  // layout, not the reply.
  if (payload.size() < PppConfigRequest::kSize) return kRefused;
  uint8_t entry = payload[PppConfigRequest::kEntry];
  if (entry > kMaxPppEntry) return kRefused;
  const Settings& s = device.device().settings;
  std::vector<uint8_t> out(P::kSize);
  std::span<uint8_t> bytes(out);
  bytes[P::kEntry] = entry;
  bytes[P::kCount] = PppEntries(s);
  RandomBytes(bytes.subspan(P::kNonce, kNonceSize));
  // An entry never written leaves the record zero, and masking then turns its secret part into the
  // mask bytes themselves.
  if (auto it = s.ppp_config.find(entry); it != s.ppp_config.end()) {
    std::copy(it->second.begin(), it->second.end(), bytes.begin() + P::kRecord);
  }
  ApplyMask(bytes.subspan(P::kRecord + R::kSecret, kLongSecretSize), Mask(state, bytes.subspan(P::kNonce, kNonceSize)));
  return {kChannelOk, std::move(out)};
}

// The table holds kEntries secrets, each kWidth bytes wide, one after another from kSecrets; every
// one is masked with the same digest.
void MaskAuthSecrets(std::span<uint8_t> table, const Digest& mask) {
  using T = PppAuthTable;
  for (size_t i = 0; i < T::kEntries; ++i) ApplyMask(table.subspan(T::kSecrets + i * T::kWidth, T::kWidth), mask);
}

ChannelAnswer SetPppAuthTable(Responder& device, ChannelState& state, Bytes payload) {
  using P = PppAuthPayload;
  // A count above kEntries is refused, though every entry of the table is copied whatever the
  // count says.
  if (payload.size() < P::kSize || payload[P::kCount] > PppAuthTable::kEntries) return kRefused;
  Settings& s = device.device().settings;
  // Exactly as many bytes as the stored table holds are copied from kTable onward.
  std::copy_n(payload.begin() + P::kTable, s.ppp_auth.size(), s.ppp_auth.begin());
  MaskAuthSecrets(s.ppp_auth, Mask(state, payload.subspan(P::kNonce, kNonceSize)));
  // The count last written is what a read reports unless ppp_auth_count overrides it.
  s.ppp_auth_written = payload[P::kCount];
  return {};
}

ChannelAnswer GetPppAuthTable(Responder& device, ChannelState& state, Bytes) {
  using P = PppAuthPayload;
  const Settings& s = device.device().settings;
  std::vector<uint8_t> out(P::kSize);
  std::span<uint8_t> bytes(out);
  bytes[P::kCount] = s.ppp_auth_count.value_or(s.ppp_auth_written);
  RandomBytes(bytes.subspan(P::kNonce, kNonceSize));
  std::copy(s.ppp_auth.begin(), s.ppp_auth.end(), bytes.begin() + P::kTable);
  MaskAuthSecrets(bytes.subspan(P::kTable, PppAuthTable::kSize), Mask(state, bytes.subspan(P::kNonce, kNonceSize)));
  return {kChannelOk, std::move(out)};
}

// Settings that a query reports: each row takes a payload of at least its size.
template <std::string Settings::*kField>
ChannelAnswer SetText(Responder& device, ChannelState&, Bytes payload) {
  if (payload.size() < TextPayload::kSize) return kRefused;
  device.device().settings.*kField = FieldText(payload.subspan(TextPayload::kText, TextPayload::kWidth));
  return {};
}

ChannelAnswer SetName(Responder& device, ChannelState&, Bytes payload) {
  // Same as SetText, for the device name.
  if (payload.size() < TextPayload::kSize) return kRefused;
  device.device().settings.devname = FieldText(payload.subspan(TextPayload::kText, TextPayload::kWidth));
  return {};
}

template <class T, T Settings::*kField>
ChannelAnswer SetByte(Responder& device, ChannelState&, Bytes payload) {
  // The value is a single byte, so even uint16_t fields receive only 0 to 255.
  if (payload.size() < BytePayload::kSize) return kRefused;
  device.device().settings.*kField = payload[BytePayload::kValue];
  return {};
}

ChannelAnswer SetTime(Responder& device, ChannelState&, Bytes payload) {
  if (payload.size() < TimePayload::kSize) return kRefused;
  // Each field sits at its offset in the time reply minus kArgs, so a request carries the reply's
  // layout; every field is a little-endian 16-bit value and never negative.
  auto field = [&](size_t reply_offset) { return int{ReaderAt(payload, reply_offset - kArgs).le16()}; };
  tm at{};
  at.tm_year = field(TimeReply::kYear);
  at.tm_mon = field(TimeReply::kMonth);
  at.tm_mday = field(TimeReply::kDay);
  at.tm_hour = field(TimeReply::kHour);
  at.tm_min = field(TimeReply::kMinute);
  at.tm_sec = field(TimeReply::kSecond);
  int ms = field(TimeReply::kMillisecond);
  // Months count from 0 as in struct tm, and a second of 60 is accepted for a leap second; lower
  // bounds other than the day's are implied by the unsigned source.
  if (at.tm_mon > 11 || at.tm_mday < 1 || at.tm_mday > 31 || at.tm_hour > 23 || at.tm_min > 59 || at.tm_sec > 60 ||
      ms > 999) {
    return kRefused;
  }
  // timegm gives seconds, which become milliseconds with the sent part added: 1,000 seconds and
  // 250 ms give 1,000,250.
  SetClock(device.state(), int64_t{timegm(&at)} * 1000 + ms);
  return {};
}

ChannelAnswer SetTimeZone(Responder& device, ChannelState&, Bytes payload) {
  if (payload.size() < TimeZonePayload::kSize) return kRefused;
  Settings& s = device.device().settings;
  // The offset's 32 bits are taken as signed, the index's as unsigned.
  s.tz_offset = static_cast<int32_t>(ReaderAt(payload, TimeZonePayload::kOffset).le32());
  s.tz_index = ReaderAt(payload, TimeZonePayload::kIndex).le32();
  return {};
}

// Only interface 0 keeps what it is told; the others the device names after their number.
std::optional<bool> PrimaryInterface(Bytes payload, size_t at) {
  uint16_t number = ReaderAt(payload, at).le16();
  // Both 0 and kPrimaryInterface count as interface 0.
  if (number == kPrimaryInterface || number == 0) return true;
  // A number above kMaxInterface is refused; any other is accepted and ignored.
  if (number > kMaxInterface) return std::nullopt;
  return false;
}

// Gives each optional address field a function of the signature SetAddress takes, so one template
// serves the address and the gateway.
template <std::optional<uint32_t> Settings::*kField>
void Store(Settings& s, uint32_t v) {
  s.*kField = v;
}
// The netmask goes through its own function with that same signature.
void StoreMask(Settings& s, uint32_t v) { s.mask = v; }

template <void (*kStore)(Settings&, uint32_t)>
ChannelAnswer SetAddress(Responder& device, ChannelState&, Bytes payload) {
  if (payload.size() < AddressPayload::kSize) return kRefused;
  auto primary = PrimaryInterface(payload, AddressPayload::kInterface);
  if (!primary) return kRefused;
  // Addresses arrive in network byte order, hence the big-endian read.
  if (*primary) kStore(device.device().settings, ReaderAt(payload, AddressPayload::kAddress).be32());
  return {};
}

ChannelAnswer SetIpMode(Responder& device, ChannelState&, Bytes payload) {
  if (payload.size() < IpModePayload::kSize) return kRefused;
  auto primary = PrimaryInterface(payload, IpModePayload::kInterface);
  if (!primary) return kRefused;
  if (*primary) device.device().settings.ipmode = payload[IpModePayload::kValue];
  return {};
}

ChannelAnswer SetDns(Responder& device, ChannelState&, Bytes payload) {
  if (payload.size() < DnsPayload::kSize) return kRefused;
  auto primary = PrimaryInterface(payload, DnsPayload::kInterface);
  if (!primary) return kRefused;
  if (*primary) {
    Settings& s = device.device().settings;
    s.dns = ReaderAt(payload, DnsPayload::kFirst).be32();
    s.dns2 = ReaderAt(payload, DnsPayload::kSecond).be32();
  }
  return {};
}

// The query of the same code answers with the first kKept bytes; the rest of the payload it does not return.
template <uint8_t kCode, size_t kSize, size_t kKept>
ChannelAnswer SetRecord(Responder& device, ChannelState&, Bytes payload) {
  if (payload.size() < kSize) return kRefused;
  std::vector<uint8_t> record(payload.begin(), payload.begin() + kKept);
  // The SNMP record's bytes from kUnused up to kBlocks are zeroed, so the query returns zeros
  // there.
  if constexpr (kCode == 40) std::fill(record.begin() + SnmpPayload::kUnused, record.begin() + SnmpPayload::kBlocks, 0);
  // A later write of the same code replaces the stored record.
  device.device().settings.records[kCode] = std::move(record);
  return {};
}

ChannelAnswer SaveAndRestart(Responder& device, ChannelState& state, Bytes payload) {
  uint8_t mode = ReaderAt(payload, RestartPayload::kMode).u8();
  // Only the two known modes are accepted; any other mode is refused without restarting.
  if (payload.size() < RestartPayload::kSize || (mode != kSaveAndRestart && mode != kRestartOnly)) return kRefused;
  // The flag tells the connection loop, after this reply, to close every other connection of the
  // device and this one once its reply has been sent.
  state.restart = true;
  device.Restart();
  return {};
}

ChannelAnswer FactoryDefault(Responder& device, ChannelState&, Bytes) {
  device.FactoryDefault();
  return {};
}

// Commands that need no effect on the emulated device are acknowledged with status 1 and an empty
// payload.
ChannelAnswer Accept(Responder&, ChannelState&, Bytes) { return {}; }

// Only codes 0 and 1 may run before a login; lookup takes the first row with a code, and the codes
// are written partly in decimal and partly in hex.
const ChannelCommand kChannelCommands[] = {
    {0, true, "challenge", Challenge},
    {1, true, "login", Login},
    {2, false, "save and restart", SaveAndRestart},
    {9, false, "run or stop the application", Accept},
    {10, false, "private key", SetPrivateKey},
    {14, false, "clear the application", Accept},
    {15, false, "development flag", Accept},
    {16, false, "name", SetName},
    {17, false, "password", SetPassword},
    {18, false, "watchdog", SetByte<uint16_t, &Settings::watchdog>},
    {19, false, "debug", SetByte<uint16_t, &Settings::debug>},
    {23, false, "factory default", FactoryDefault},
    {24, false, "change firmware", Accept},
    {25, false, "console", SetByte<uint16_t, &Settings::console>},
    {26, false, "time", SetTime},
    {27, false, "time server", SetText<&Settings::timeserver>},
    {28, false, "time zone", SetTimeZone},
    {29, false, "erase a configuration bank", EraseBank},
    {33, false, "IP address", SetAddress<Store<&Settings::address>>},
    {34, false, "netmask", SetAddress<StoreMask>},
    {35, false, "gateway", SetAddress<Store<&Settings::gateway>>},
    {36, false, "IP mode", SetIpMode},
    {37, false, "IP location", Accept},
    {39, false, "DNS", SetDns},
    {40, false, "SNMP", SetRecord<40, SnmpPayload::kSize, SnmpPayload::kSize>},
    {41, false, "mail alert", SetRecord<41, MailAlertPayload::kSize, MailAlertPayload::kSize>},
    {42, false, "PHY mode", Accept},
    {81, false, "IP filter", Accept},
    {82, false, "alert", SetRecord<82, AlertPayload::kSize, AlertPayload::kValuesWidth>},
    {84, false, "clear log", Accept},
    {96, false, "mail account", SetMailAccount},
    {97, false, "read mail account", ReadMailAccount},
    {100, false, "command state", SetRecord<100, CmdStatePayload::kSize, CmdStatePayload::kSize>},
    {101, false, "modem setting", SetByte<uint8_t, &Settings::modem>},
    {113, false, "PPP configuration", SetPppConfig},
    {114, false, "read PPP configuration", GetPppConfig},
    {115, false, "PPP authentication table", SetPppAuthTable},
    {116, false, "read PPP authentication table", GetPppAuthTable},
    {0x31, false, "serial line settings", SetSerialCommand<0x31>},
    {0x32, false, "serial FIFO", SetSerialCommand<0x32>},
    {0x34, false, "serial interface", SetSerialCommand<0x34>},
    {0x37, false, "serial port name", SetSerialCommand<0x37>},
    {0x41, false, "operation mode", SetSerialCommand<0x41>},
    {0x42, false, "data packing", SetSerialCommand<0x42>},
    {0x44, false, "inactivity time", SetSerialCommand<0x44>},
    {0x45, false, "TCP alive time", SetSerialCommand<0x45>},
    {0x46, false, "driver mode", SetSerialCommand<0x46>},
    {0x47, false, "TCP server mode", SetSerialCommand<0x47>},
    {0x48, false, "TCP client mode", SetSerialCommand<0x48>},
    {0x49, false, "UDP mode", SetSerialCommand<0x49>},
    {0x53, false, "port alert", SetSerialCommand<0x53>},
    {0x62, false, "DIO mode", SetSerialCommand<0x62>},
    {0x63, false, "DIO state", SetSerialCommand<0x63>},
    // Transfers.
    {5, false, "kernel image", StartUpload<5>},
    {6, false, "file image", StartUpload<6>},
    {8, false, "application image", StartUpload<8>},
    {11, false, "configuration upload", StartUpload<11>},
    {30, false, "configuration upload, no erase", StartUpload<30>},
    {12, false, "configuration download", SendConfig},
    {13, false, "log download", SendLog},
    {20, false, "bank write", StartBankWrite},
    {21, false, "bank read", ReadBank},
};

}  // namespace

// A linear scan; the table is small and is searched once per frame.
const ChannelCommand* FindChannelCommand(uint8_t code) {
  for (const ChannelCommand& c : kChannelCommands) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

ChannelReply AnswerFrame(Responder& device, ChannelState& state, std::span<const uint8_t> request) {
  auto header = DecodeFrameHeader(request);
  // A frame whose header does not decode is handled as code 0, the challenge.
  uint8_t code = header ? header->code : 0;
  // The payload is whatever follows the header, empty when the frame is no longer than the header.
  Bytes payload = request.subspan(std::min(request.size(), kFrameHeaderSize));
  const ChannelCommand* command = FindChannelCommand(code);
  const DeviceConfig& d = device.device();
  ChannelAnswer answer;
  // Without a login, every code but the before_login rows is refused, unknown codes included.
  if (!state.logged_in && !(command && command->before_login)) {
    answer.status = kChannelRefused;
  } else if (command) {
    answer = command->answer(device, state, payload);
    if (!command->before_login) {
      std::fprintf(stderr, "tarnix-devsim: %s: channel command %u (%s): status %u\n", d.name.c_str(), code,
                   command->what, answer.status);
    }
  } else {
    // An unknown code after login keeps the default answer: status 1 and no payload.
    std::fprintf(stderr, "tarnix-devsim: %s: channel command %u has no handler, answered with status 1\n",
                 d.name.c_str(), code);
  }

  // cmd_status=CODE:STATUS:N shapes only the N-th frame of the code.
  const uint64_t seen = device.CountChannelFrame(code);
  if (answer.no_reply) return {};
  // An nth of 0 applies the status fault to every frame of the code.
  const bool status_fault = d.faults.cmd_status_nth == 0 || d.faults.cmd_status_nth == seen;
  std::vector<uint8_t> frame = ShapeReply(d.faults, code, answer.status, answer.payload, status_fault);
  // A start frame that ends up refused is followed by no data.
  if (state.incoming && !TransferAccepted(code, frame[kFrameSecondOffset])) state.incoming.reset();
  return {std::move(frame), std::move(answer.raw)};
}

// Each row names a command code, a direction and up to two payload ranges; the ranges are shifted
// by the header size into frame offsets.
std::vector<FrameSpan> SecretSpans(std::span<const uint8_t> frame, bool rx) {
  struct Secrets {
    uint8_t code;
    bool rx;
    FrameSpan spans[2];  // payload offsets; an empty span ends the list
  };
  // A login response is treated as secret across its whole possible payload.
  static constexpr size_t kAll = kMaxFramePayload;
  static constexpr size_t kPppSecret = PppConfigPayload::kRecord + PppConfigRecord::kSecret;
  static constexpr Secrets kSecrets[] = {
      {1, true, {{0, kAll}}},
      {10, true, {{SecretPayload::kSecret, kMaskSize}, {SecretPayload::kCheck, kMaskSize}}},
      {17, true, {{SecretPayload::kSecret, kMaskSize}, {SecretPayload::kCheck, kMaskSize}}},
      {96, true, {{MailAccountPayload::kPassword, kMaskSize}}},
      {97, false, {{MailAccountPayload::kPassword, kMaskSize}}},
      {113, true, {{kPppSecret, kLongSecretSize}}},
      {114, false, {{kPppSecret, kLongSecretSize}}},
      {115, true, {{PppAuthPayload::kTable + PppAuthTable::kSecrets, PppAuthTable::kEntries * kLongSecretSize}}},
      {116, false, {{PppAuthPayload::kTable + PppAuthTable::kSecrets, PppAuthTable::kEntries * kLongSecretSize}}},
  };
  std::vector<FrameSpan> out;
  // The code is the frame's first byte, so an empty frame has no spans.
  if (frame.empty()) return out;
  for (const Secrets& s : kSecrets) {
    // cmd_wrongcode= sends a reply under the next code, its payload unchanged.
    bool match = s.rx == rx && (s.code == frame[0] || (!rx && s.code + 1 == frame[0]));
    if (!match) continue;
    for (const FrameSpan& span : s.spans) {
      // A zero-sized span is the unused second slot of a row.
      if (span.size > 0) out.push_back({kFrameHeaderSize + span.first, span.size});
    }
  }
  return out;
}

std::vector<uint8_t> ShapeReply(const Faults& f, uint8_t code, uint8_t status, std::span<const uint8_t> payload,
                                bool status_fault) {
  FrameHeader out{.code = code, .second = status, .length = static_cast<uint16_t>(payload.size())};
  // The status override applies only when the caller allows it for this frame and the code matches
  // the configured one.
  if (status_fault && f.cmd_status && f.cmd_status->first == code) out.second = f.cmd_status->second;
  // Code 255 turns into 0 through the eight-bit cast.
  if (f.cmd_wrongcode == code) out.code = static_cast<uint8_t>(code + 1);
  // The declared length grows by one while the payload stays as it is, so the header promises a
  // byte that never comes.
  if (f.cmd_badlen == code) out.length = static_cast<uint16_t>(out.length + 1);
  return EncodeFrame(out, payload);
}

}  // namespace devsim
