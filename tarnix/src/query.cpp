/*
 * Runs the device's query commands, each described by one row of a constant table: its key,
 * request length, reply capacity, an argument encoder, a reply decoder and, for a few, a handler
 * of its own. An exported function checks its own arguments, and export_query passes those checks
 * and the session to with_session, which leads to run. run opens a socket set on the wildcard
 * address, holds a reach::TemporaryEntries for the device while the handler runs, then calls the
 * row's handler or one_exchange. one_exchange encodes the header and arguments, makes one
 * exchange, and lets the decoder write the reply into the caller's buffers named in Args.
 * Compile-time checks keep every row within the fixed buffers and every code unique.
 */
#include "query.h"

#include <cstring>

#include "guard.h"
#include "layout.h"
#include "reach.h"
#include "result.h"
#include "search.h"
#include "table.h"

namespace tarnix::query {
namespace {

using wire::Reader;
namespace L = layout;

// The encoders write at L::kArgs, so this keeps the arguments starting right after the header that
// encode_query_header writes.
static_assert(L::kArgs == transport::kQueryHeaderSize);
// dec_name writes exactly this many bytes into the caller's buffer, so every name buffer must hold
// at least kNameLength bytes.
constexpr size_t kNameLength = L::TextReply::kWidth - 1;
// interface_ok accepts 0 through this value, plus kAllInterfaces; anything else fails the export's
// check before a request is built.
constexpr int32_t kMaxInterface = 64;
constexpr int32_t kAllInterfaces = 255;

// ---- Argument encoders (request bytes from L::kArgs) ----------------------

void enc_le16(uint8_t* p, const Args& a) { wire::put_raw(p, static_cast<uint16_t>(a.value)); }
// Big-endian, unlike enc_le16 above; the IfConfig and Netstat rows send the caller's count with
// it, and both keep only the low 16 bits of a.value.
void enc_be16(uint8_t* p, const Args& a) { wire::put_be16(p, static_cast<uint16_t>(a.value)); }
// Only the low byte of a.value is sent: a port or index of 300 goes out as 44, and 256 goes out as
// 0.
void enc_u8(uint8_t* p, const Args& a) { p[0] = static_cast<uint8_t>(a.value); }

// ---- Reply decoders -------------------------------------------------------

template <typename T>
T& out(const Args& a) {
  // Nothing checks that a.out points to a T; the exported function's signature is what pairs each
  // row's decoder with the right output type.
  return *static_cast<T*>(a.out);
}

// Up to 39 characters, then NULs up to exactly 39 bytes.
void dec_name(const Reader& r, const Args& a) {
  char* name = static_cast<char*>(a.out);
  // n is capped at kNameLength, so the memset below never gets a negative length; a 10-character
  // name is followed by kNameLength minus 10 zero bytes.
  const size_t n = r.text_length(L::TextReply::kText, kNameLength);
  r.copy(L::TextReply::kText, name, n);
  std::memset(name + n, 0, kNameLength - n);
}

// The 16-bit reply value is widened into the caller's int32_t, so the output lies in 0..65535.
void dec_u16(const Reader& r, const Args& a) { out<int32_t>(a) = r.raw<uint16_t>(L::ValueReply::kValue); }
void dec_flag16(const Reader& r, const Args& a) {
  // Any non-zero value becomes 1: a reply value of 0x0100 gives 1, and only 0 gives 0.
  out<int32_t>(a) = r.raw<uint16_t>(L::ValueReply::kValue) != 0 ? 1 : 0;
}
void dec_u8(const Reader& r, const Args& a) { out<int32_t>(a) = r.u8(L::ValueReply::kValue); }
void dec_char(const Reader& r, const Args& a) { out<char>(a) = static_cast<char>(r.u8(L::ValueReply::kValue)); }
// The four bytes are copied raw with no byte swap, so the address keeps the order the reply
// carried it in.
void dec_addr(const Reader& r, const Args& a) { out<uint32_t>(a) = r.raw<uint32_t>(L::ValueReply::kValue); }
// Used by Locate, whose reply carries nothing for the caller, and by rows whose own handler
// decodes the reply itself.
void dec_none(const Reader&, const Args&) {}

// Records that are the payload unchanged.
template <typename Record>
void dec_record(const Reader& r, const Args& a) {
  // No field is converted, so the record's layout must match the reply bytes exactly from the
  // value offset on.
  r.copy(L::ValueReply::kValue, a.out, sizeof(Record));
}

void dec_apinfo(const Reader& r, const Args& a) {
  APINFO& info = out<APINFO>(a);
  // Clearing the name first means the copied text, at most one byte shorter than the array, is
  // always followed by a NUL.
  std::memset(info.name, 0, sizeof info.name);
  using F = L::ApInfoReply;
  r.copy(F::kName, info.name, r.text_length(F::kName, sizeof info.name - 1));
  info.version = r.raw<uint32_t>(F::kVersion);
  info.value44 = r.raw<uint16_t>(F::kValue44);
  info.byte46 = r.u8(F::kByte46);
  info.byte47 = r.u8(F::kByte47);
  info.byte48 = r.u8(F::kByte48);
  info.byte49 = r.u8(F::kByte49);
  info.value52 = r.raw<uint32_t>(F::kValue52);
}

// Writes both out and out2; the time zone export refuses the call unless both pointers are
// non-null.
void dec_timezone(const Reader& r, const Args& a) {
  *static_cast<int32_t*>(a.out) = r.raw<int32_t>(L::TimeZoneReply::kOffset);
  *static_cast<int32_t*>(a.out2) = r.raw<int32_t>(L::TimeZoneReply::kIndex);
}

void dec_iplocation(const Reader& r, const Args& a) {
  IPLOCATIONINFO& info = out<IPLOCATIONINFO>(a);
  using F = L::IpLocationReply;
  // Capping at one less than the array keeps the terminator written at text[n] inside it.
  const size_t n = r.text_length(F::kText, sizeof info.text - 1);
  r.copy(F::kText, info.text, n);
  info.text[n] = '\0';
  info.value40 = r.raw<uint16_t>(F::kValue40);
  info.value42 = r.raw<uint16_t>(F::kValue42);
}

void dec_dns(const Reader& r, const Args& a) {
  *static_cast<uint32_t*>(a.out) = r.raw<uint32_t>(L::DnsReply::kFirst);
  *static_cast<uint32_t*>(a.out2) = r.raw<uint32_t>(L::DnsReply::kSecond);
}

// Each of the four text fields is copied at its full fixed size, as the reply carries it.
void dec_snmp(const Reader& r, const Args& a) {
  SNMPINFO& info = out<SNMPINFO>(a);
  info.setting = r.u8(L::SnmpReply::kSetting);
  for (size_t i = 0; i < 4; ++i) r.copy(L::SnmpReply::kText[i], info.text[i], sizeof info.text[i]);
}

void dec_mailalert(const Reader& r, const Args& a) {
  MAILALERTINFO& info = out<MAILALERTINFO>(a);
  // The text and the blocks are copied whole at their fixed sizes; only value40 is read as a
  // number.
  r.copy(L::MailAlertReply::kText, info.text, sizeof info.text);
  info.value40 = r.raw<uint32_t>(L::MailAlertReply::kValue40);
  r.copy(L::MailAlertReply::kBlocks, info.blocks, sizeof info.blocks);
}

// ---- Table decoders: count in the reply, capped, entries after it --------

size_t capped(size_t n, size_t cap) { return n < cap ? n : cap; }

// Interfaces and connections: the array (count entries) is cleared, then the
// reply's 16-bit count, at most count, is copied.
template <typename Entry, size_t kCopied = sizeof(Entry)>
void dec_counted16(const Reader& r, const Args& a) {
  Entry* entries = static_cast<Entry*>(a.out2);
  // count comes from the export, which limits it to 1..64 for IfConfig and 1..256 for Netstat,
  // matching those rows' reply capacity.
  const size_t count = static_cast<size_t>(a.value);
  // Clearing all count entries first leaves every entry past n zero, and zero in each entry's tail
  // bytes past kCopied.
  std::memset(entries, 0, count * sizeof(Entry));
  // With count 10 and a reply announcing 25, ten entries are copied and the caller's got becomes
  // 10.
  const size_t n = capped(r.raw<uint16_t>(L::Table16Reply::kCount), count);
  for (size_t i = 0; i < n; ++i) r.copy(L::Table16Reply::kEntries + sizeof(Entry) * i, &entries[i], kCopied);
  *static_cast<int32_t*>(a.out) = static_cast<int32_t>(n);
}

// The connection entry's byte 15 stays 0: the library never copies it.
constexpr size_t kNetstatCopied = offsetof(NETSTATINFO, zero15);

// Filter and PPP tables: one entry for a named index or port, else the
// reply's count byte up to 16. The array is not cleared.
template <typename Entry>
size_t copy_selected(const Reader& r, const Args& a, void* dst) {
  // A non-zero low byte of a.value asks for one entry; a zero byte takes the reply's count, at
  // most 16. An index of 256 has low byte 0, and enc_u8 also sends 0, so the whole table is both
  // asked for and read.
  const size_t n = static_cast<uint8_t>(a.value) != 0 ? 1 : capped(r.u8(L::Table8Reply::kCount), 16);
  r.copy(L::Table8Reply::kEntries, dst, n * sizeof(Entry));
  return n;
}

void dec_ipfilter(const Reader& r, const Args& a) {
  *static_cast<int32_t*>(a.out) = r.u8(L::Table8Reply::kSetting);
  // The reply's setting byte goes to out and the entries to out2, so the caller's array must hold
  // up to 16 entries.
  copy_selected<IPFILTERINFO>(r, a, a.out2);
}

template <typename Entry>
void dec_ppp(const Reader& r, const Args& a) {
  // The entries go to a.out here; with a port of 0 up to 16 are copied, so the array must hold 16.
  copy_selected<Entry>(r, a, a.out);
}

// Matches the routing row's reply capacity of 24 bytes plus 32 entries of 20 bytes.
constexpr size_t kMaxRoutes = 32;

void dec_routing(const Reader& r, const Args& a) {
  // The caller passes no count, so the array must hold kMaxRoutes entries; the number copied is
  // written to out.
  const size_t n = capped(r.u8(L::Table8Reply::kCount), kMaxRoutes);
  *static_cast<int32_t*>(a.out) = static_cast<int32_t>(n);
  r.copy(L::Table8Reply::kEntries, a.out2, n * sizeof(ROUTINGINFO));
}

// ---- Handlers -------------------------------------------------------------

// Builds the request, runs one exchange, and hands a good reply to the decoder.
Result one_exchange(const Row& row, transport::SocketSet& set, DSINFO& device, const Args& args, const Timing& timing) {
  // Zeroed so that every byte written neither by the header nor by the encoder is sent as zero.
  uint8_t request[kMaxRequestLength] = {};
  transport::encode_query_header(request, code(row.key), row.request_len, device);
  // Rows with no arguments carry a null encoder and send only the header.
  if (row.encode != nullptr) row.encode(request + L::kArgs, args);
  uint8_t reply[kMaxReplyCapacity];
  transport::Received rx;
  const Result r = transport::exchange(code(row.key), set, device.device_ip, request, row.request_len, reply,
                                       row.reply_cap, timing, &rx);
  // Any failure returns unchanged and before the decoder runs, so the caller's buffers are not
  // touched.
  if (r != kOk) return r;
  row.decode(Reader{reply, rx.length}, args);
  return kOk;
}

// The identity query: the bare datagram header; the reply completes the record.
Result identity(const Row& row, transport::SocketSet& set, DSINFO& device, const Args&, const Timing& timing) {
  // Only the bare header is sent, not a query header; the row's request length is not used here.
  uint8_t request[transport::kHeaderSize];
  transport::encode_header(request, code(row.key), sizeof request);
  uint8_t reply[search::kReplySize];
  transport::Received rx;
  const Result r = transport::exchange(code(row.key), set, device.device_ip, request, sizeof request, reply,
                                       sizeof reply, timing, &rx);
  if (r != kOk) return r;
  DSINFO seen{};
  // A reply that search::decode_reply rejects is reported as kMalformed, and device stays as it
  // was.
  if (!search::decode_reply(reply, rx.length, &seen)) return kMalformed;

  static const uint8_t kNoMac[6] = {};
  // Each field is compared only where the device record already holds a non-zero value: with model
  // 0 and a reply of model 5, the call succeeds and model becomes 5.
  if (device.app_id != 0 && device.app_id != seen.app_id) return kIdentityMismatch;
  if (device.model != 0 && device.model != seen.model) return kIdentityMismatch;
  const bool mac_known = std::memcmp(device.mac, kNoMac, sizeof kNoMac) != 0;
  if (mac_known && std::memcmp(device.mac, seen.mac, sizeof seen.mac) != 0) return kIdentityMismatch;
  device.app_id = seen.app_id;
  device.model = seen.model;
  std::memcpy(device.mac, seen.mac, sizeof seen.mac);
  // A reported address the caller already holds is kept; only a zero one is filled from the reply.
  if (device.reported_ip == 0) device.reported_ip = seen.reported_ip;
  return kOk;
}

// The connection table page by page. Each page must bring entries: a page
// without any ends the loop, so a device that keeps announcing more without
// sending any cannot hold the caller (at most count + 1 exchanges).
Result netstat_pages(const Row& row, transport::SocketSet& set, DSINFO& device, const Args& args, const Timing& timing) {
  const size_t count = static_cast<size_t>(args.value);
  NETSTATINFO* entries = static_cast<NETSTATINFO*>(args.out2);
  // Cleared like dec_counted16, so entries the pages never reach read as zero.
  std::memset(entries, 0, count * sizeof(NETSTATINFO));
  size_t got = 0;
  uint16_t page = 0;
  uint8_t request[kMaxRequestLength] = {};
  uint8_t reply[kMaxReplyCapacity];
  while (got < count) {
    transport::encode_query_header(request, code(row.key), row.request_len, device);
    // Each page asks for the entries still wanted, big-endian, and names the page number in raw
    // order.
    wire::put_be16(request + L::PageRequest::kWanted, static_cast<uint16_t>(count - got));
    wire::put_raw(request + L::PageRequest::kPage, page);
    transport::Received rx;
    const Result r = transport::exchange(code(row.key), set, device.device_ip, request, row.request_len, reply,
                                         row.reply_cap, timing, &rx);
    if (r != kOk) return r;
    const Reader b{reply, rx.length};
    // The reply's count is capped at what is still wanted, so entries are never written past the
    // caller's array.
    const size_t n = capped(b.raw<uint16_t>(L::Table16Reply::kCount), count - got);
    for (size_t i = 0; i < n; ++i)
      b.copy(L::Table16Reply::kEntries + sizeof(NETSTATINFO) * i, &entries[got + i], kNetstatCopied);
    got += n;
    const uint16_t continuation = b.raw<uint16_t>(L::Table16Reply::kContinuation);
    if (continuation == 0 || n == 0) break;
    // With count 100 and a first page of 40 entries whose continuation is 7, the next request asks
    // for 60 entries on page 8.
    page = static_cast<uint16_t>(continuation + 1);
  }
  *static_cast<int32_t*>(args.out) = static_cast<int32_t>(got);
  // kOk even when fewer than count arrived; the caller learns the number from got.
  return kOk;
}

// ---- The command table ----------------------------------------------------

constexpr Row kRows[] = {
    // key, request length, reply capacity, arguments, reply, own handler
    {Key::kIdentity, 8, 24, nullptr, dec_none, identity},
    {Key::kLocate, 22, 20, enc_le16, dec_none, nullptr},
    {Key::kName, 20, 60, nullptr, dec_name, nullptr},
    {Key::kFsInfo, 20, 68, nullptr, dec_record<FSINFO>, nullptr},
    {Key::kWatchdog, 20, 22, nullptr, dec_flag16, nullptr},
    {Key::kDebug, 20, 22, nullptr, dec_u16, nullptr},
    {Key::kApInfo, 20, 76, nullptr, dec_apinfo, nullptr},
    {Key::kKernelInfo, 20, 36, nullptr, dec_record<KERNELINFO>, nullptr},
    {Key::kApStatus, 20, 22, nullptr, dec_u16, nullptr},
    {Key::kEnvironmentMode, 20, 22, nullptr, dec_u16, nullptr},
    {Key::kConsole, 20, 22, nullptr, dec_u16, nullptr},
    {Key::kTime, 20, 36, nullptr, dec_record<TIMEINFO>, nullptr},
    {Key::kTimeServer, 20, 60, nullptr, dec_name, nullptr},
    {Key::kTimeZone, 20, 28, nullptr, dec_timezone, nullptr},
    {Key::kIp, 22, 24, enc_le16, dec_addr, nullptr},
    {Key::kNetmask, 22, 24, enc_le16, dec_addr, nullptr},
    {Key::kGateway, 22, 24, enc_le16, dec_addr, nullptr},
    {Key::kIpConfig, 22, 21, enc_le16, dec_u8, nullptr},
    {Key::kIpLocation, 22, 64, enc_le16, dec_iplocation, nullptr},
    {Key::kDns, 22, 28, enc_le16, dec_dns, nullptr},
    {Key::kSnmp, 20, 184, nullptr, dec_snmp, nullptr},
    {Key::kMailAlert, 20, 384, nullptr, dec_mailalert, nullptr},
    {Key::kPhyStatus, 21, 32, enc_u8, dec_record<PHYSTATUSINFO>, nullptr},
    {Key::kAlert, 20, 28, nullptr, dec_record<ALERTINFO>, nullptr},
    {Key::kCmdState, 20, 28, nullptr, dec_record<CMDSTATEINFO>, nullptr},
    {Key::kModemSetting, 20, 21, nullptr, dec_char, nullptr},
    // Tables: the reply capacity is 24 bytes plus the cap times the entry size.
    {Key::kIfConfig, 22, 24 + 64 * 16, enc_be16, dec_counted16<IFCONFIGINFO>, nullptr},
    {Key::kNetstat, 22, 24 + 256 * 16, enc_be16, dec_counted16<NETSTATINFO, kNetstatCopied>, nullptr},
    {Key::kNetstatPaged, 24, 24 + 256 * 16, nullptr, dec_none, netstat_pages},
    {Key::kIpFilter, 21, 24 + 16 * 12, enc_u8, dec_ipfilter, nullptr},
    {Key::kPppStatus, 24, 24 + 16 * 12, enc_u8, dec_ppp<PPPSTATUSINFO>, nullptr},
    {Key::kPppStatistic, 24, 24 + 16 * 16, enc_u8, dec_ppp<PPPSTATISTICINFO>, nullptr},
    {Key::kRouting, 24, 24 + 32 * 20, nullptr, dec_routing, nullptr},
};

// Evaluated at compile time, so a row too large for the fixed request or reply buffers, or one
// whose code exceeds 127, stops the build.
constexpr bool rows_fit() {
  for (const Row& r : kRows)
    if (r.reply_cap > kMaxReplyCapacity || r.request_len > kMaxRequestLength || code(r.key) > 127) return false;
  return true;
}
static_assert(rows_fit(), "every request and reply fits the handler's buffers");
// Two rows with the same code would make find_row and row() disagree about which one a key means.
static_assert(table::codes_unique(kRows, &Row::key));

}  // namespace

template <Key kKey>
const Row& row() {
  // The row is found through table::bound_row by its key, so a key missing from kRows cannot be
  // named here.
  return table::bound_row<kRows, &Row::key, kKey>;
}
// The clock and time zone exports (timezone.cpp) use these.
template const Row& row<Key::kTime>();
template const Row& row<Key::kTimeZone>();

// A linear scan by numeric code; an unknown code gives nullptr.
const Row* find_row(uint16_t key) {
  for (const Row& r : kRows)
    if (code(r.key) == key) return &r;
  return nullptr;
}

Result run(const Row& row, DSINFO& device, const Args& args, const Timing& timing) {
  // A fresh socket set for every call; nothing from one query carries over to the next.
  transport::SocketSet set;
  const uint32_t wildcard[] = {transport::kWildcard};
  // If the socket set cannot be opened, nothing is sent and kSocketError is returned.
  if (set.open(wildcard) != kOk) return kSocketError;
  // Held until the handler returns, so it spans the whole exchange, every page of the paged table
  // included.
  const reach::TemporaryEntries bracket(device);
  return (row.handler != nullptr ? row.handler : one_exchange)(row, set, device, args, timing);
}

}  // namespace tarnix::query

namespace tarnix::query {

// args_ok carries the export's own argument checks into with_session alongside the session number.
int32_t export_query(int32_t session, bool args_ok, const Row& row, const Args& args) {
  return with_session(session, Needs::kSession, args_ok,
                      [&](SessionUse& s) { return run(row, *s->record, args, s->timing); });
}

}  // namespace tarnix::query

// ---- Exports --------------------------------------------------------------

namespace {

using tarnix::query::Args;
using tarnix::query::Key;
using tarnix::query::row;

using tarnix::query::export_query;

bool interface_ok(int32_t iface) {
  return iface == tarnix::query::kAllInterfaces || (iface >= 0 && iface <= tarnix::query::kMaxInterface);
}
bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

}  // namespace

extern "C" {

DSC_EXPORT int32_t DSC_CALL dsc_GetDSINFO(int32_t session, DSINFO* record) {
  return tarnix::with_session(session, tarnix::Needs::kSession, record != nullptr, [&](tarnix::SessionUse& s) {
    // The caller's record stands in for the session's during the exchange; on success the
    // completed record goes back to both, on failure the session's previous record is restored and
    // the caller's is left as it was.
    const DSINFO kept = *s->record;
    *s->record = *record;
    const tarnix::Result r = tarnix::query::run(row<Key::kIdentity>(), *s->record, {}, s->timing);
    if (r == tarnix::kOk) {
      *record = *s->record;
    } else {
      *s->record = kept;
    }
    return r;
  });
}

// value is not range-checked; enc_le16 sends only its low 16 bits.
DSC_EXPORT int32_t DSC_CALL dsc_Locate(int32_t session, int32_t value) {
  return export_query(session, true, row<Key::kLocate>(), {value});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetName(int32_t session, char* name) {
  return export_query(session, name != nullptr, row<Key::kName>(), {0, name});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetFsInfo(int32_t session, FSINFO* out) {
  return export_query(session, out != nullptr, row<Key::kFsInfo>(), {0, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetWatchdog(int32_t session, int32_t* out) {
  return export_query(session, out != nullptr, row<Key::kWatchdog>(), {0, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetDebug(int32_t session, int32_t* out) {
  return export_query(session, out != nullptr, row<Key::kDebug>(), {0, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetAPInfo(int32_t session, APINFO* out) {
  return export_query(session, out != nullptr, row<Key::kApInfo>(), {0, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetKernelInfo(int32_t session, KERNELINFO* out) {
  return export_query(session, out != nullptr, row<Key::kKernelInfo>(), {0, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetAPStatus(int32_t session, int32_t* out) {
  return export_query(session, out != nullptr, row<Key::kApStatus>(), {0, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetEnvironmentMode(int32_t session, int32_t* out) {
  return export_query(session, out != nullptr, row<Key::kEnvironmentMode>(), {0, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetConsole(int32_t session, int32_t* out) {
  return export_query(session, out != nullptr, row<Key::kConsole>(), {0, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetTime(int32_t session, TIMEINFO* out) {
  return export_query(session, out != nullptr, row<Key::kTime>(), {0, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetTimeServer(int32_t session, char* name) {
  return export_query(session, name != nullptr, row<Key::kTimeServer>(), {0, name});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetTimeZone(int32_t session, int32_t* offset, int32_t* index) {
  return export_query(session, offset != nullptr && index != nullptr, row<Key::kTimeZone>(), {0, offset, index});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetIP(int32_t session, int32_t iface, uint32_t* address) {
  return export_query(session, interface_ok(iface) && address != nullptr, row<Key::kIp>(), {iface, address});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetNetmask(int32_t session, int32_t iface, uint32_t* mask) {
  return export_query(session, interface_ok(iface) && mask != nullptr, row<Key::kNetmask>(), {iface, mask});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetGateway(int32_t session, int32_t iface, uint32_t* address) {
  return export_query(session, interface_ok(iface) && address != nullptr, row<Key::kGateway>(), {iface, address});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetIPConfig(int32_t session, int32_t iface, int32_t* out) {
  return export_query(session, interface_ok(iface) && out != nullptr, row<Key::kIpConfig>(), {iface, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetIPLocation(int32_t session, int32_t iface, IPLOCATIONINFO* out) {
  return export_query(session, interface_ok(iface) && out != nullptr, row<Key::kIpLocation>(), {iface, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetDNS(int32_t session, int32_t iface, uint32_t* first, uint32_t* second) {
  return export_query(session, interface_ok(iface) && first != nullptr && second != nullptr, row<Key::kDns>(),
                      {iface, first, second});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetSNMP(int32_t session, SNMPINFO* out) {
  return export_query(session, out != nullptr, row<Key::kSnmp>(), {0, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetMailAlert(int32_t session, MAILALERTINFO* out) {
  return export_query(session, out != nullptr, row<Key::kMailAlert>(), {0, out});
}
// The port is not range-checked; enc_u8 sends only its low byte.
DSC_EXPORT int32_t DSC_CALL dsc_GetPHYStatus(int32_t session, int32_t port, PHYSTATUSINFO* out) {
  return export_query(session, out != nullptr, row<Key::kPhyStatus>(), {port, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetAlert(int32_t session, ALERTINFO* out) {
  return export_query(session, out != nullptr, row<Key::kAlert>(), {0, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetCmdState(int32_t session, CMDSTATEINFO* out) {
  return export_query(session, out != nullptr, row<Key::kCmdState>(), {0, out});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetModemSetting(int32_t session, char* out) {
  return export_query(session, out != nullptr, row<Key::kModemSetting>(), {0, out});
}

// The count range matches the row's reply capacity of 64 entries of 16 bytes.
DSC_EXPORT int32_t DSC_CALL dsc_GetIfConfig(int32_t session, int32_t count, int32_t* got, IFCONFIGINFO* entries) {
  return export_query(session, in_range(count, 1, 64) && got != nullptr && entries != nullptr, row<Key::kIfConfig>(),
                      {count, got, entries});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetNetstat(int32_t session, int32_t count, int32_t* got, NETSTATINFO* entries) {
  return export_query(session, in_range(count, 1, 256) && got != nullptr && entries != nullptr, row<Key::kNetstat>(),
                      {count, got, entries});
}
// The same range and output as dsc_GetNetstat, but filled page by page through netstat_pages.
DSC_EXPORT int32_t DSC_CALL dsc_GetNetstat_ex(int32_t session, int32_t count, int32_t* got, NETSTATINFO* entries) {
  return export_query(session, in_range(count, 1, 256) && got != nullptr && entries != nullptr,
                      row<Key::kNetstatPaged>(), {count, got, entries});
}
// The index is not range-checked; its low byte picks one entry or, when zero, the whole table of
// up to 16.
DSC_EXPORT int32_t DSC_CALL dsc_GetIPFilter(int32_t session, int32_t index, int32_t* setting, IPFILTERINFO* entries) {
  return export_query(session, setting != nullptr && entries != nullptr, row<Key::kIpFilter>(),
                      {index, setting, entries});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetPPPStatus(int32_t session, int32_t port, PPPSTATUSINFO* entries) {
  // A port of 0 asks for the whole table, up to 16 entries; 1..16 asks for one.
  return export_query(session, in_range(port, 0, 16) && entries != nullptr, row<Key::kPppStatus>(), {port, entries});
}
DSC_EXPORT int32_t DSC_CALL dsc_GetPPPStatistic(int32_t session, int32_t port, PPPSTATISTICINFO* entries) {
  return export_query(session, in_range(port, 0, 16) && entries != nullptr, row<Key::kPppStatistic>(), {port, entries});
}
// count is output only: the number of routes copied, at most kMaxRoutes.
DSC_EXPORT int32_t DSC_CALL dsc_GetRouting(int32_t session, int32_t* count, ROUTINGINFO* entries) {
  return export_query(session, count != nullptr && entries != nullptr, row<Key::kRouting>(), {0, count, entries});
}

}  // extern "C"
