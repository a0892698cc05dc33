/*
 * Builds the device's settings commands and sends each as one frame on a session's channel. Each
 * export first judges its arguments into a single bool, packs them into Args (values, a record
 * pointer, or both), and passes them with its table row to export_command; with_session checks the
 * session and channel and then calls run. run zero-fills a payload, lets the row's encoder fill
 * it, and hands it to exchange. exchange adds the header, enters the temporary entries, checks
 * that the stream is idle and performs one frame_exchange. Compile-time checks keep every row
 * within the payload buffer and every code unique; dsc_SetIPFilter instead sends seventeen frames
 * under one session use.
 */
#include "command.h"

#include <cstring>

#include "channel.h"
#include "guard.h"
#include "layout.h"
#include "reach.h"
#include "result.h"
#include "table.h"
#include "wire.h"

namespace tarnix::command {
namespace {

namespace L = layout;

// Width of the location text field: enc_iplocation copies at most 39 bytes, so the zero-filled
// payload always leaves a terminator.
constexpr size_t kTextField = 40;
// run gives frame_exchange room for a header only, since no command of this table is read for a
// reply payload.
constexpr size_t kReplyCapacity = channel::kHeaderSize;

// ---- Payload encoders -------------------------------------------------------

void enc_none(uint8_t*, const Args&) {}
// Only the low byte of v[0] is sent: a value of 258 goes out as 2.
void enc_byte(uint8_t* p, const Args& a) { p[0] = static_cast<uint8_t>(a.v[0]); }
// Texts the export has checked to end within the field.
void enc_text(uint8_t* p, const Args& a) { std::memcpy(p, a.p, std::strlen(static_cast<const char*>(a.p))); }
// Copies exactly kSize bytes from the caller's record, so the record must be at least that long.
template <size_t kSize>
void enc_record(uint8_t* p, const Args& a) {
  std::memcpy(p, a.p, kSize);
}
void enc_two_values(uint8_t* p, const Args& a) {
  wire::put_raw(p + L::TwoValuesCommand::kFirst, a.v[0]);
  wire::put_raw(p + L::TwoValuesCommand::kSecond, a.v[1]);
}
void enc_firmware(uint8_t* p, const Args& a) {
  // The four 32-bit values are laid back to back from kValues, at offsets kValues, +4, +8 and +12,
  // followed by the type byte.
  for (size_t i = 0; i < 4; ++i) wire::put_raw(p + L::FirmwareCommand::kValues + sizeof a.v[i] * i, a.v[i]);
  p[L::FirmwareCommand::kType] = static_cast<uint8_t>(a.v[4]);
}
// Address or mask first, then the interface number.
void enc_address_iface(uint8_t* p, const Args& a) {
  // values() put the interface in v[0] and the address in v[1]; the interface field is 16 bits
  // wide, so higher bits are dropped.
  wire::put_raw(p + L::AddressCommand::kAddress, static_cast<uint32_t>(a.v[1]));
  wire::put_raw(p + L::AddressCommand::kInterface, static_cast<uint16_t>(a.v[0]));
}
void enc_ipconfig(uint8_t* p, const Args& a) {
  wire::put_raw(p + L::IpConfigCommand::kInterface, static_cast<uint16_t>(a.v[0]));
  // The setting goes out as a single byte; the interface is narrowed to 16 bits as in the address
  // commands.
  p[L::IpConfigCommand::kValue] = static_cast<uint8_t>(a.v[1]);
}
void enc_iplocation(uint8_t* p, const Args& a) {
  using F = L::IpLocationCommand;
  const IPLOCATIONINFO& loc = *static_cast<const IPLOCATIONINFO*>(a.p);
  wire::put_raw(p + F::kInterface, static_cast<uint16_t>(a.v[0]));
  // At most 39 bytes are copied, so the 40-byte field ends in a zero even when the caller's text
  // fills it.
  std::memcpy(p + F::kText, loc.text, strnlen(loc.text, kTextField - 1));
  wire::put_raw(p + F::kValue40, loc.value40);
  wire::put_raw(p + F::kValue42, loc.value42);
}
void enc_dns(uint8_t* p, const Args& a) {
  wire::put_raw(p + L::DnsCommand::kInterface, static_cast<uint16_t>(a.v[0]));
  wire::put_raw(p + L::DnsCommand::kFirst, static_cast<uint32_t>(a.v[1]));
  wire::put_raw(p + L::DnsCommand::kSecond, static_cast<uint32_t>(a.v[2]));
}
void enc_snmp(uint8_t* p, const Args& a) {
  using F = L::SnmpCommand;
  const SNMPINFO& info = *static_cast<const SNMPINFO*>(a.p);
  p[F::kSetting] = info.setting;
  // Each of the four texts is copied at its full width whatever its terminator, so the record's
  // fields must be that wide.
  for (size_t i = 0; i < 4; ++i) std::memcpy(p + F::kText[i], info.text[i], F::kTextWidth);
}
void enc_mailalert(uint8_t* p, const Args& a) {
  using F = L::MailAlertCommand;
  const MAILALERTINFO& info = *static_cast<const MAILALERTINFO*>(a.p);
  // Copies up to the first zero, or the whole field when it holds none; the rest stays zero from
  // the payload fill.
  std::memcpy(p + F::kText, info.text, strnlen(info.text, sizeof info.text));
  wire::put_raw(p + F::kValue40, info.value40);
  std::memcpy(p + F::kBlocks, info.blocks, sizeof info.blocks);
}
// One IP filter frame: flag, index, two zero bytes, one entry.
void enc_ipfilter(uint8_t* p, const Args& a) {
  p[L::IpFilterCommand::kFlag] = static_cast<uint8_t>(a.v[0]);
  p[L::IpFilterCommand::kIndex] = static_cast<uint8_t>(a.v[1]);
  std::memcpy(p + L::IpFilterCommand::kEntry, a.p, sizeof(IPFILTERINFO));
}
void enc_alert(uint8_t* p, const Args& a) { std::memcpy(p, a.p, sizeof(ALERTINFO)); }

// ---- The command table ------------------------------------------------------

constexpr Row kRows[] = {
    {Code::kRestart, 2, enc_byte},  // the mode: 0 save and restart, 2 restart
    {Code::kRunOrStopUserAp, 1, enc_byte},
    {Code::kClearUserAp, 0, enc_none},
    {Code::kSdkDevFlag, 1, enc_byte},
    {Code::kName, 40, enc_text},
    {Code::kWatchdog, 1, enc_byte},
    {Code::kDebug, 1, enc_byte},
    {Code::kFactoryDefault, 0, enc_none},
    {Code::kChangeFirmware, L::FirmwareCommand::kSize, enc_firmware},
    {Code::kConsole, 1, enc_byte},
    {Code::kTime, 16, enc_record<sizeof(TIMEINFO)>},
    {Code::kTimeServer, 40, enc_text},
    {Code::kTimeZone, L::TwoValuesCommand::kSize, enc_two_values},
    {Code::kEraseConfigBank, 1, enc_byte},
    {Code::kIp, L::AddressCommand::kSize, enc_address_iface},
    {Code::kNetmask, L::AddressCommand::kSize, enc_address_iface},
    {Code::kGateway, L::AddressCommand::kSize, enc_address_iface},
    {Code::kIpConfig, L::IpConfigCommand::kSize, enc_ipconfig},
    {Code::kIpLocation, L::IpLocationCommand::kSize, enc_iplocation},
    {Code::kDns, L::DnsCommand::kSize, enc_dns},
    {Code::kSnmp, L::SnmpCommand::kSize, enc_snmp},
    {Code::kMailAlert, L::MailAlertCommand::kSize, enc_mailalert},
    {Code::kPhyMode, 2, enc_record<2>},
    {Code::kIpFilter, L::IpFilterCommand::kSize, enc_ipfilter},
    {Code::kAlert, 8, enc_alert},
    {Code::kClearLog, 0, enc_none},
    {Code::kCmdState, 8, enc_record<sizeof(CMDSTATEINFO)>},
    {Code::kModemSetting, 1, enc_byte},
};

// run's payload buffer has kMaxPayload bytes, and each encoder writes into it; a row longer than
// that fails to compile.
constexpr bool rows_fit() {
  for (const Row& r : kRows)
    if (r.payload_len > kMaxPayload) return false;
  return true;
}
static_assert(rows_fit());
// Unique codes let bound_row resolve each code to exactly one row while compiling.
static_assert(table::codes_unique(kRows, &Row::code));

}  // namespace

// Another file can only link to the codes instantiated explicitly here, as kTime and kTimeZone are
// below.
template <Code kCode>
const Row& row() {
  return table::bound_row<kRows, &Row::code, kCode>;
}
// The clock and time zone exports (timezone.cpp) use these.
template const Row& row<Code::kTime>();
template const Row& row<Code::kTimeZone>();

Result exchange(Session& s, uint8_t code, const uint8_t* payload, size_t len, uint8_t* reply, size_t cap, size_t* got) {
  // Zero-initialised, so the bytes after header and payload are never stale.
  uint8_t frame[channel::kHeaderSize + kMaxFramePayload] = {};
  // Checked before anything touches the channel; this bound also makes the 16-bit length cast on
  // the next line exact.
  if (len > kMaxFramePayload) return kMalformed;
  channel::encode_header(frame, code, static_cast<uint16_t>(len));
  if (len > 0) std::memcpy(frame + channel::kHeaderSize, payload, len);
  // The bracket is made before the stream, so the stream's destructor, which may close the
  // channel, runs while the temporary entries are still in place.
  const reach::TemporaryEntries bracket(*s.record);
  channel::SessionStream stream(s);
  // Nothing is sent on a stream that is not idle; check_idle has already marked it out of step, so
  // the SessionStream destructor closes it.
  if (stream.status() != kOk) return stream.status();
  // The frame sent is the header plus exactly len payload bytes: for kName, the header followed by
  // 40 payload bytes.
  return channel::frame_exchange(code, *stream, frame, channel::kHeaderSize + len, reply, cap, s.timing, got);
}

Result run(const Row& row, Session& s, const Args& args) {
  // Encoders may write fewer bytes than payload_len (text fields); the zero fill supplies the
  // rest, and only payload_len bytes are sent.
  uint8_t payload[kMaxPayload] = {};
  row.encode(payload, args);
  uint8_t reply[kReplyCapacity];
  size_t got = 0;
  return exchange(s, code(row.code), payload, row.payload_len, reply, sizeof reply, &got);
}

}  // namespace tarnix::command

namespace tarnix::command {

int32_t export_command(int32_t session, bool args_ok, const Row& row, const Args& args) {
  return with_session(session, Needs::kChannel, args_ok, [&](SessionUse& s) { return run(row, *s, args); });
}

}  // namespace tarnix::command

// ---- Exports ------------------------------------------------------------------

namespace {

using tarnix::command::Args;
using tarnix::command::Code;
using tarnix::command::row;

using tarnix::command::export_command;

// Interfaces 0 to 64, or 255; dsc_SetDNS uses its own range, which excludes 0.
bool interface_ok(int32_t iface) { return iface == 255 || (iface >= 0 && iface <= 64); }
// The last octet of the dotted form: the last byte in memory.
bool host_octet_ok(uint32_t address) {
  // The top byte of the 32-bit value: 0x0A00A8C0 gives 0x0A and passes, while a top byte of 0 or
  // 255 is rejected.
  const uint8_t last = static_cast<uint8_t>(address >> 24);
  return last != 0 && last != 255;
}
// A text that fits a 40-byte field with its terminator.
bool text_fits(const char* text) { return text != nullptr && strnlen(text, 40) < 40; }

// Only v[0] to v[2] are set; v[3] and v[4] stay zero.
Args values(int32_t a = 0, int32_t b = 0, int32_t c = 0) {
  Args r;
  r.v[0] = a;
  r.v[1] = b;
  r.v[2] = c;
  return r;
}
// v[0] is set too, which dsc_SetIPLocation uses to carry the interface beside its record.
Args record(const void* p, int32_t a = 0) {
  Args r = values(a);
  r.p = p;
  return r;
}

}  // namespace

extern "C" {

DSC_EXPORT int32_t DSC_CALL dsc_SaveAndRestart(int32_t session) {
  return export_command(session, true, row<Code::kRestart>(), values(0));
}
DSC_EXPORT int32_t DSC_CALL dsc_Restart(int32_t session) {
  return export_command(session, true, row<Code::kRestart>(), values(2));
}
DSC_EXPORT int32_t DSC_CALL dsc_RunOrStopUserAp(int32_t session, int32_t value) {
  return export_command(session, true, row<Code::kRunOrStopUserAp>(), values(value));
}
DSC_EXPORT int32_t DSC_CALL dsc_ClearUserAP(int32_t session) {
  return export_command(session, true, row<Code::kClearUserAp>(), {});
}
DSC_EXPORT int32_t DSC_CALL dsc_SetSDKDevFlag(int32_t session, int32_t flag) {
  return export_command(session, true, row<Code::kSdkDevFlag>(), values(flag));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetName(int32_t session, const char* name) {
  // Returns before the session is checked, so a null name gives DSC_EINVAL whatever the session
  // number.
  if (name == nullptr) return DSC_EINVAL;
  return export_command(session, text_fits(name), row<Code::kName>(), record(name));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetWatchdog(int32_t session, int32_t value) {
  return export_command(session, true, row<Code::kWatchdog>(), values(value));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetDebug(int32_t session, int32_t value) {
  return export_command(session, true, row<Code::kDebug>(), values(value));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetToFactoryDefault(int32_t session) {
  return export_command(session, true, row<Code::kFactoryDefault>(), {});
}
DSC_EXPORT int32_t DSC_CALL dsc_SetChangeFirmware(int32_t session, uint32_t address1, int32_t value2, int32_t value3,
                                                  uint32_t address4, int32_t type) {
  // Both the check and enc_firmware use only the low byte of type: 257 passes as 1.
  const uint8_t t = static_cast<uint8_t>(type);
  Args a;
  a.v[0] = static_cast<int32_t>(address1);
  a.v[1] = value2;
  a.v[2] = value3;
  a.v[3] = static_cast<int32_t>(address4);
  a.v[4] = type;
  // Only the two addresses and the type are checked; value2 and value3 go out as given.
  return export_command(session, host_octet_ok(address1) && host_octet_ok(address4) && (t == 1 || t == 2),
                        row<Code::kChangeFirmware>(), a);
}
DSC_EXPORT int32_t DSC_CALL dsc_SetConsole(int32_t session, int32_t value) {
  return export_command(session, true, row<Code::kConsole>(), values(value));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetTime(int32_t session, const TIMEINFO* time) {
  return export_command(session, time != nullptr, row<Code::kTime>(), record(time));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetTimeServer(int32_t session, const char* server) {
  return export_command(session, text_fits(server), row<Code::kTimeServer>(), record(server));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetTimeZone(int32_t session, int32_t value1, int32_t value2) {
  return export_command(session, true, row<Code::kTimeZone>(), values(value1, value2));
}
DSC_EXPORT int32_t DSC_CALL dsc_Erase_APConfig_Bank(int32_t session, int32_t bank) {
  return export_command(session, true, row<Code::kEraseConfigBank>(), values(bank));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetIP(int32_t session, int32_t iface, uint32_t address) {
  return export_command(session, interface_ok(iface) && host_octet_ok(address), row<Code::kIp>(),
                        values(iface, static_cast<int32_t>(address)));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetNetmask(int32_t session, int32_t iface, uint32_t mask) {
  // host_octet_ok is not applied to the mask, so a mask whose last byte is 0 or 255 is accepted.
  return export_command(session, interface_ok(iface), row<Code::kNetmask>(), values(iface, static_cast<int32_t>(mask)));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetGateway(int32_t session, int32_t iface, uint32_t address) {
  return export_command(session, interface_ok(iface), row<Code::kGateway>(),
                        values(iface, static_cast<int32_t>(address)));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetIPConfig(int32_t session, int32_t iface, int32_t value) {
  return export_command(session, interface_ok(iface), row<Code::kIpConfig>(), values(iface, value));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetIPLocation(int32_t session, int32_t iface, const IPLOCATIONINFO* location) {
  // Checked before location->text is read for the argument check.
  if (location == nullptr) return DSC_EINVAL;
  return export_command(session, interface_ok(iface) && text_fits(location->text), row<Code::kIpLocation>(),
                        record(location, iface));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetDNS(int32_t session, int32_t iface, uint32_t dns1, uint32_t dns2) {
  const bool ok = iface == 255 || (iface >= 1 && iface <= 64);
  return export_command(session, ok, row<Code::kDns>(),
                        values(iface, static_cast<int32_t>(dns1), static_cast<int32_t>(dns2)));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetSNMP(int32_t session, const SNMPINFO* snmp) {
  return export_command(session, snmp != nullptr, row<Code::kSnmp>(), record(snmp));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetMailAlert(int32_t session, const MAILALERTINFO* alert) {
  return export_command(session, alert != nullptr, row<Code::kMailAlert>(), record(alert));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetPhyMode(int32_t session, const unsigned char* mode) {
  return export_command(session, mode != nullptr, row<Code::kPhyMode>(), record(mode));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetIPFilter(int32_t session, int32_t value, const IPFILTERINFO* entries) {
  // One session use covers all seventeen frames, rather than taking one per frame through
  // export_command.
  return tarnix::with_session(session, tarnix::Needs::kChannel, entries != nullptr, [&](tarnix::SessionUse& s) {
    // Sixteen entries by index, then the setting with entry 0; the first failure ends it.
    for (int32_t index = 0; index <= 16; ++index) {
      // Indexes 0 to 15 send flag 1 with their own entry; the seventeenth frame sends the caller's
      // value with index 0 and entry 0, so entries must hold sixteen records.
      Args a = index < 16 ? values(1, index) : values(value, 0);
      a.p = &entries[index < 16 ? index : 0];
      const tarnix::Result r = tarnix::command::run(row<Code::kIpFilter>(), *s, a);
      // The remaining frames are not sent, and the failing frame's result is returned.
      if (r != tarnix::kOk) return r;
    }
    return tarnix::kOk;
  });
}
DSC_EXPORT int32_t DSC_CALL dsc_SetAlert(int32_t session, const ALERTINFO* alert) {
  return export_command(session, alert != nullptr, row<Code::kAlert>(), record(alert));
}
DSC_EXPORT int32_t DSC_CALL dsc_ClearLog(int32_t session) {
  return export_command(session, true, row<Code::kClearLog>(), {});
}
DSC_EXPORT int32_t DSC_CALL dsc_SetCmdState(int32_t session, const CMDSTATEINFO* state) {
  return export_command(session, state != nullptr, row<Code::kCmdState>(), record(state));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetModemSetting(int32_t session, int32_t value) {
  return export_command(session, true, row<Code::kModemSetting>(), values(value));
}

}  // extern "C"
