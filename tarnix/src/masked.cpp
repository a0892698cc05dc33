/*
 * Builds and reads the device commands whose secrets travel masked. Each mask is the MD5 of a key
 * (the session password) followed by a 4-byte nonce. It is XORed over a 16- or 20-byte field, so
 * applying it twice restores the field. Writes go through masked_write, which stamps the tick as
 * nonce, builds a Mask from it, lets the export fill and mask its fields, and sends and wipes the
 * payload. Reads take the nonce from the reply itself and unmask with decode_mail_account,
 * decode_ppp_config or decode_auth_table. Every export runs under run, which judges session,
 * channel, working digests and then its own arguments before anything is sent.
 */
#include "masked.h"

#include <cstring>
#include <utility>

#include "channel.h"
#include "command.h"
#include "frame.h"
#include "guard.h"
#include "layout.h"
#include "platform/platform.h"
#include "result.h"
#include "secret.h"
#include "tarnix.h"
#include "wire.h"

namespace tarnix::masked {

// The digest is MD5 over at most kPasswordField - 1 key bytes followed by the four nonce bytes.
// ok_ records whether MD5 succeeded, and masked_write sends nothing when it is false. The material
// buffer is wiped when the constructor returns.
Mask::Mask(const char* key, const uint8_t nonce[4]) {
  const size_t n = strnlen(key, kPasswordField - 1);
  uint8_t material[kPasswordField + 4];
  const WipeOnExit wipe_material(material, sizeof material);
  std::memcpy(material, key, n);
  std::memcpy(material + n, nonce, 4);
  ok_ = md5(material, n + 4, digest_);
}

// Wiping the digest here keeps the key-derived mask from staying in memory once the Mask is gone.
Mask::~Mask() { platform::wipe(digest_, sizeof digest_); }

// XOR makes the mask its own inverse: the same call masks a plain field before sending and unmasks
// a received one.
void Mask::apply16(uint8_t* field) const {
  for (size_t i = 0; i < 16; ++i) field[i] ^= digest_[i];
}

// Covers a 20-byte field with a 16-byte digest: bytes 0-15 take the whole digest, and bytes 16-19
// take digest bytes 0-3 again.
void Mask::apply20(uint8_t* field) const {
  apply16(field);
  for (size_t i = 0; i < 4; ++i) field[16 + i] ^= digest_[i];
}

// The whole field is zeroed first, so with max = width - 1 the text always ends in a zero byte.
// For example, a 20-character text in a 16-byte field with max 15 keeps 15 characters, and byte 15
// stays zero.
void put_text(uint8_t* field, size_t width, const char* text, size_t max) {
  std::memset(field, 0, width);
  std::memcpy(field, text, strnlen(text, max));
}

namespace {

constexpr size_t kHeader = channel::kHeaderSize;  // the reply's frame header; payloads follow it
using Secret = layout::SecretCommand;
using MailAccount = layout::MailAccountPayload;
using PppConfig = layout::PppConfigPayload;
using PppAuth = layout::PppAuthPayload;

// The mask is built from these same four payload bytes, so the device is keyed on exactly the
// nonce that was sent.
void put_tick(uint8_t* p) { wire::put_raw(p, platform::tick_ms()); }

// The checks of every masked export: session, channel, digests, then its own
// arguments.
template <typename Body>
int32_t run(int32_t session, bool args_ok, Body&& body) {
  // With Needs::kChannelAndDigest, a closed channel gives kNoChannel and a failing MD5 gives
  // kNoDigest before args_ok is looked at.
  return with_session(session, Needs::kChannelAndDigest, args_ok, std::forward<Body>(body));
}

// The tail of the password and key payloads: T big-endian, then the check
// value MD5(value, T big-endian), or in plain form the value itself.
Result finish_secret(uint8_t* p, const char* value, bool plain_form) {
  // The check is computed from the value argument, not from the payload, whose value field already
  // holds the masked form. n must stay at most 16 for the material buffer; both exports admit at
  // most 15 characters.
  wire::put_be32(p + Secret::kNonceBe, wire::get_raw<uint32_t>(p + Secret::kNonce));
  const size_t n = std::strlen(value);
  uint8_t material[Secret::kValueWidth + 4];
  const WipeOnExit wipe_material(material, sizeof material);
  std::memcpy(material, value, n);
  std::memcpy(material + n, p + Secret::kNonceBe, 4);
  if (!md5(material, n + 4, p + Secret::kCheck)) return kNoDigest;
  // In plain form the check field carries the value and a zero byte instead of the digest; with n
  // at most 15, both fit the 16-byte field.
  if (plain_form) {
    std::memcpy(p + Secret::kCheck, value, n);
    p[Secret::kCheck + n] = 0;
  }
  return kOk;
}

// Every masked write: a payload of kSize bytes, wiped when it has gone, with
// the tick as the nonce at nonce_at and the mask made from it; fill(p, mask)
// writes and masks the fields, then the payload goes out and the reply is a
// bare header.
template <size_t kSize, typename Fill>
Result masked_write(Session& s, Code code, size_t nonce_at, Fill&& fill) {
  static_assert(kSize >= 4);
  // Zero-initialising means every byte that fill leaves alone goes out as zero, such as the table
  // entries past count.
  uint8_t p[kSize] = {};
  const WipeOnExit wipe_payload(p, sizeof p);
  put_tick(p + nonce_at);
  // The mask is keyed by the session's password and the nonce just written, so fill receives a
  // ready mask.
  const Mask mask(s.password, p + nonce_at);
  if (!mask.ok()) return kNoDigest;
  if (const Result r = fill(p, mask); r != kOk) return r;
  uint8_t reply[kHeader];
  size_t got = 0;
  // The reply buffer holds only a frame header, since these writes are answered by a bare header.
  return command::exchange(s, code, p, sizeof p, reply, sizeof reply, &got);
}

// Password and private key: T, the masked value, T big-endian, check value.
Result secret_payload(Session& s, Code code, const char* value, bool plain_form) {
  return masked_write<Secret::kSize>(s, code, Secret::kNonce, [&](uint8_t* p, const Mask& mask) {
    // The value is cut to 15 characters, zero-padded and masked in place. finish_secret then
    // appends T big-endian and the check.
    put_text(p + Secret::kValue, Secret::kValueWidth, value, Secret::kValueWidth - 1);
    mask.apply16(p + Secret::kValue);
    return finish_secret(p, value, plain_form);
  });
}

// The PPP configuration record follows the entry number and T.
constexpr size_t kPppRecord = PppConfig::kRecord;
constexpr size_t kSecretAt = offsetof(PPPCONFIGINFO, secret);

constexpr size_t kMaxPppEntries = 16;
constexpr size_t kPppConfigPayload = PppConfig::kSize;
constexpr size_t kPppConfigReplyCap = 2700;
constexpr size_t kAuthPayload = PppAuth::kSize;
constexpr size_t kAuthNames = PppAuth::kNames;
constexpr size_t kAuthSecrets = PppAuth::kSecrets;
constexpr size_t kField = PppAuth::kField;

Result get_ppp_entry(Session& s, uint8_t entry, uint8_t* reply, size_t* got) {
  // The entry number travels in the request's first byte; the other three bytes are zero.
  const uint8_t request[4] = {entry, 0, 0, 0};
  return command::exchange(s, kGetPppConfig, request, sizeof request, reply, kPppConfigReplyCap, got);
}

}  // namespace

namespace {

// Up to the first zero byte, at most 15 characters, the rest of 15 bytes zero.
void take_text15(char* out, const uint8_t* field) {
  const size_t n = strnlen(reinterpret_cast<const char*>(field), 15);
  std::memset(out, 0, 15);
  std::memcpy(out, field, n);
}

// The payload of a reply frame as received, its header included.
wire::Reader payload_of(const uint8_t* reply, size_t len) { return wire::Reader{reply, len}.from(kHeader); }

struct Nonce {
  uint8_t bytes[4];
};
// The nonce is taken from the reply the device sent, so unmasking uses its T rather than a local
// tick.
Nonce nonce_at(const wire::Reader& payload, size_t off) {
  Nonce n;
  payload.copy(off, n.bytes, sizeof n.bytes);
  return n;
}

}  // namespace

// Only the password travels masked; the account is copied as it came. Both 16-byte fields are cut
// to 15 characters by take_text15.
void decode_mail_account(const char* key, const uint8_t* reply, size_t len, char account[15], char password[15]) {
  const wire::Reader p = payload_of(reply, len);
  uint8_t secret[MailAccount::kWidth];
  const WipeOnExit wipe_secret(secret, sizeof secret);
  p.copy(MailAccount::kPassword, secret, sizeof secret);
  Mask(key, nonce_at(p, MailAccount::kNonce).bytes).apply16(secret);
  uint8_t name[MailAccount::kWidth];
  p.copy(MailAccount::kAccount, name, sizeof name);
  take_text15(account, name);
  take_text15(password, secret);
}

// Every field but the unused bytes 62-63, the secret unmasked with the reply's own nonce.
uint8_t decode_ppp_config(const char* key, const uint8_t* reply, size_t len, PPPCONFIGINFO* out) {
  const wire::Reader p = payload_of(reply, len);
  uint8_t rec[sizeof(PPPCONFIGINFO)];
  const WipeOnExit wipe_record(rec, sizeof rec);
  p.copy(PppConfig::kRecord, rec, sizeof rec);
  // The record is unmasked inside rec, so out only ever receives the plain secret. Its field is 20
  // bytes wide, hence apply20.
  Mask(key, nonce_at(p, PppConfig::kNonce).bytes).apply20(rec + kSecretAt);
  std::memset(rec + offsetof(PPPCONFIGINFO, unused62), 0, sizeof out->unused62);
  std::memcpy(out, rec, sizeof rec);
  // Returns the device's entry count, which dsc_GetPPPConfig uses to walk every entry.
  return p.u8(PppConfig::kCount);
}

size_t decode_auth_table(const char* key, const uint8_t* reply, size_t len, PPPAUTHTABLEINFO* table) {
  const wire::Reader p = payload_of(reply, len);
  // The device's count is capped at 16 so the loop stays within the table's 16 names and secrets.
  // For example, a count byte of 40 decodes 16 entries.
  const size_t n = p.u8(PppAuth::kCount) < kMaxPppEntries ? p.u8(PppAuth::kCount) : kMaxPppEntries;
  // One nonce per reply keys the mask for every entry's secret.
  const Mask mask(key, nonce_at(p, PppAuth::kNonce).bytes);
  for (size_t i = 0; i < n; ++i) {
    p.copy(kAuthNames + kField * i, table->names[i], kField);
    uint8_t secret[kField];
    const WipeOnExit wipe_secret(secret, sizeof secret);
    p.copy(kAuthSecrets + kField * i, secret, sizeof secret);
    mask.apply20(secret);
    std::memcpy(table->secrets[i], secret, sizeof secret);
  }
  return n;
}

}  // namespace tarnix::masked

// ---- Exports ------------------------------------------------------------------

using tarnix::Session;
using tarnix::SessionUse;
namespace masked = tarnix::masked;

extern "C" {

DSC_EXPORT int32_t DSC_CALL dsc_SetPassword(int32_t session, const char* password) {
  // A null password returns DSC_EINVAL at once, before the session is judged, because the strnlen
  // in the argument check needs a valid pointer.
  if (password == nullptr) return DSC_EINVAL;
  // At most 15 characters pass; a 16-character password is refused rather than truncated.
  return masked::run(session, strnlen(password, 16) < 16, [&](SessionUse& s) {
    // Whether the check field carries the digest or the plain password follows the session's
    // plain_password setting.
    return masked::secret_payload(*s, masked::kSetPassword, password, s->plain_password);
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_SetPrivateKey(int32_t session, const char* key) {
  if (key == nullptr) return DSC_EINVAL;
  // Keys of at most 14 characters pass, and the check field always carries the digest.
  return masked::run(session, strnlen(key, 15) < 15,
                     [&](SessionUse& s) { return masked::secret_payload(*s, masked::kSetPrivateKey, key, false); });
}

DSC_EXPORT int32_t DSC_CALL dsc_SetMailAcount(int32_t session, const char* account, const char* password) {
  return masked::run(session, account != nullptr && password != nullptr, [&](SessionUse& s) {
    using F = masked::MailAccount;
    return masked::masked_write<F::kSize>(*s, masked::kSetMailAccount, F::kNonce,
                                          [&](uint8_t* p, const masked::Mask& mask) {
                                            // Account and password are each cut to 15 characters;
                                            // only the password field is masked.
                                            masked::put_text(p + F::kAccount, F::kWidth, account, F::kWidth - 1);
                                            masked::put_text(p + F::kPassword, F::kWidth, password, F::kWidth - 1);
                                            mask.apply16(p + F::kPassword);
                                            return tarnix::kOk;
                                          });
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_RetriveMailAcount(int32_t session, char* account, char* password) {
  return masked::run(session, account != nullptr && password != nullptr, [&](SessionUse& s) {
    // Room for the frame header and the 36-byte mail account payload.
    uint8_t reply[masked::kHeader + masked::MailAccount::kSize];
    size_t got = 0;
    const tarnix::Result r =
        tarnix::command::exchange(*s, masked::kGetMailAccount, nullptr, 0, reply, sizeof reply, &got);
    // Only a good reply means anything: a failure leaves the caller's buffers alone.
    if (r == tarnix::kOk) masked::decode_mail_account(s->password, reply, got, account, password);
    return r;
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_SetPPPConfig(int32_t session, int32_t entry, const PPPCONFIGINFO* config) {
  return masked::run(session, entry >= 0 && entry <= 16 && config != nullptr, [&](SessionUse& s) {
    using F = masked::PppConfig;
    return masked::masked_write<F::kSize>(
        *s, masked::kSetPppConfig, F::kNonce, [&](uint8_t* p, const masked::Mask& mask) {
          p[F::kEntry] = static_cast<uint8_t>(entry);
          uint8_t* rec = p + masked::kPppRecord;
          // The record is copied whole. Its secret field is then rewritten from config->secret as
          // text of at most 19 characters and masked, and bytes 62-63 are zeroed.
          std::memcpy(rec, config, sizeof *config);
          masked::put_text(rec + masked::kSecretAt, masked::kField, config->secret, masked::kField - 1);
          mask.apply20(rec + masked::kSecretAt);
          std::memset(rec + offsetof(PPPCONFIGINFO, unused62), 0, 2);
          return tarnix::kOk;
        });
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_GetPPPConfig(int32_t session, int32_t entry, PPPCONFIGINFO* config) {
  return masked::run(session, entry >= 0 && entry <= 16 && config != nullptr, [&](SessionUse& s) {
    uint8_t reply[masked::kPppConfigReplyCap];
    size_t got = 0;
    // A nonzero entry fetches and decodes only that entry; config is written only when the
    // exchange succeeds.
    if (entry != 0) {
      const tarnix::Result r = masked::get_ppp_entry(*s, static_cast<uint8_t>(entry), reply, &got);
      if (r == tarnix::kOk) masked::decode_ppp_config(s->password, reply, got, config);
      return r;
    }
    // Every entry: the first reply's count (at most 16, so the walk stays
    // inside a buffer sized for the device's entries) decides how many follow.
    tarnix::Result r = masked::get_ppp_entry(*s, 1, reply, &got);
    if (r != tarnix::kOk) return r;
    PPPCONFIGINFO first;
    const tarnix::WipeOnExit wipe_first(&first, sizeof first);
    const uint8_t reported = masked::decode_ppp_config(s->password, reply, got, &first);
    const size_t count = reported < masked::kMaxPppEntries ? reported : masked::kMaxPppEntries;
    // config must hold as many records as the capped count; those records are zeroed before any is
    // filled.
    std::memset(config, 0, count * sizeof *config);
    config[0] = first;
    // Entry number next decodes into config[next - 1], since entry 1 went to config[0].
    for (size_t next = 2; next < count; ++next) {
      r = masked::get_ppp_entry(*s, static_cast<uint8_t>(next), reply, &got);
      if (r != tarnix::kOk) return r;
      masked::decode_ppp_config(s->password, reply, got, &config[next - 1]);
    }
    return tarnix::kOk;
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_SetPPPAuthTable(int32_t session, int32_t count, const PPPAUTHTABLEINFO* table) {
  return masked::run(session, count >= 0 && count <= 16 && table != nullptr, [&](SessionUse& s) {
    using F = masked::PppAuth;
    return masked::masked_write<F::kSize>(
        *s, masked::kSetPppAuthTable, F::kNonce, [&](uint8_t* p, const masked::Mask& mask) {
          p[F::kCount] = static_cast<uint8_t>(count);
          // Only count entries are written. The remaining names and secrets stay zero from
          // masked_write's cleared payload.
          for (int32_t i = 0; i < count; ++i) {
            std::memcpy(p + masked::kAuthNames + masked::kField * i, table->names[i], masked::kField);
            uint8_t* secret = p + masked::kAuthSecrets + masked::kField * i;
            // Each secret becomes text of at most 19 characters in its 20-byte field, masked with
            // the one mask built from this payload's nonce.
            masked::put_text(secret, masked::kField, table->secrets[i], masked::kField - 1);
            mask.apply20(secret);
          }
          return tarnix::kOk;
        });
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_GetPPPAuthTable(int32_t session, int32_t* count, PPPAUTHTABLEINFO* table) {
  return masked::run(session, count != nullptr && table != nullptr, [&](SessionUse& s) {
    // The table is cleared before the exchange, so entries past the decoded count read as zero,
    // and a failed exchange leaves an empty table.
    std::memset(table, 0, sizeof *table);
    uint8_t reply[masked::kHeader + masked::kAuthPayload];
    size_t got = 0;
    const tarnix::Result r =
        tarnix::command::exchange(*s, masked::kGetPppAuthTable, nullptr, 0, reply, sizeof reply, &got);
    // A failure reports no entries, so that no caller walks a count without meaning.
    *count = 0;
    // The count is the device's count, capped at 16 by decode_auth_table.
    if (r == tarnix::kOk) *count = static_cast<int32_t>(masked::decode_auth_table(s->password, reply, got, table));
    return r;
  });
}

}  // extern "C"
