#include "serial.h"

#include <atomic>
#include <cstring>

#include "command.h"
#include "guard.h"
#include "layout.h"
#include "query.h"
#include "result.h"
#include "table.h"
#include "tarnix.h"
#include "wire.h"

namespace tarnix::serial {
namespace {

namespace L = layout;

constexpr uint32_t kRates[DSC_SERIAL_RATE_COUNT] = DSC_SERIAL_RATES;
static_assert(kRates[12] == 9600 && kRates[DSC_SERIAL_RATE_COUNT - 1] == 230400);

constexpr size_t kPortNameSlot = 16;
constexpr int32_t kDioCommandBound = 4;  // fixed, not the library-wide count
constexpr int32_t kModelFamilyWithFourDio = 0x41;

// The library-wide DIO channel count: written by dsc_GetMaxDIO, read by the
// DIO queries of every session; the last writer wins.
std::atomic<int32_t> g_dio_channels{8};

// ---- Entry conversions ------------------------------------------------------

template <size_t kSize>
void copy_entry(const uint8_t* entry, uint8_t* element) {
  std::memcpy(element, entry, kSize);
}
// Rate, format and option; the element's last two bytes are always 0.
void line_settings(const uint8_t* entry, uint8_t* element) {
  std::memset(element, 0, sizeof(SERIALIOCTLINFO));
  std::memcpy(element, entry, offsetof(SERIALIOCTLINFO, zero6));
}
// Up to the NUL inside the slot; a name that fills the slot is cut to 15
// characters so that the caller always gets a terminated string.
void port_name(const uint8_t* entry, uint8_t* element) {
  const size_t n = strnlen(reinterpret_cast<const char*>(entry), kPortNameSlot - 1);
  std::memcpy(element, entry, n);
  element[n] = 0;
}
void operation_mode(const uint8_t* entry, uint8_t* element) {
  wire::put_raw(element, static_cast<int32_t>(static_cast<int8_t>(entry[0])));
}
void low16(const uint8_t* entry, uint8_t* element) {
  wire::put_raw(element, static_cast<uint16_t>(wire::get_raw<uint32_t>(entry)));
}

}  // namespace

constexpr PortLayout kLineSettings{8, sizeof(SERIALIOCTLINFO), line_settings};
constexpr PortLayout kOneByte{1, 1, copy_entry<1>};
constexpr PortLayout kPortName{16, kPortNameSlot, port_name};
constexpr PortLayout kOperationMode{1, sizeof(int32_t), operation_mode};
constexpr PortLayout kLow16{4, sizeof(uint16_t), low16};

namespace {

constexpr PortLayout kDataCount{16, sizeof(SERIALDATACOUNTINFO), copy_entry<sizeof(SERIALDATACOUNTINFO)>};
constexpr PortLayout kDataPacking{8, sizeof(DATAPACKINGINFO), copy_entry<sizeof(DATAPACKINGINFO)>};
constexpr PortLayout kTcpServer{8, sizeof(_TCPSVRINFO), copy_entry<sizeof(_TCPSVRINFO)>};
constexpr PortLayout kUdp{52, sizeof(UDPMODEINFO), copy_entry<sizeof(UDPMODEINFO)>};
constexpr PortLayout kPortAlert{4, sizeof(PORTALERTINFO), copy_entry<sizeof(PORTALERTINFO)>};

}  // namespace

// The largest entry of any port-wise reply.
constexpr size_t kLargestEntry = kUdp.entry;
static_assert(kLineSettings.entry <= kLargestEntry && kPortName.entry <= kLargestEntry &&
              kDataCount.entry <= kLargestEntry && kTcpServer.entry <= kLargestEntry);

size_t decode_portwise(const PortLayout& layout, uint8_t port, const wire::Reader& r, void* out) {
  size_t count = port == 0 ? r.u8(L::Table8Reply::kCount) : 1;
  if (count > kMaxPorts) count = kMaxPorts;
  uint8_t* element = static_cast<uint8_t*>(out);
  uint8_t entry[kLargestEntry];
  const size_t size = layout.entry <= sizeof entry ? layout.entry : 0;
  size_t n = 0;
  for (; n < count; ++n) {
    const size_t at = L::Table8Reply::kEntries + n * size;
    if (size == 0 || !r.holds(at, size)) break;
    r.copy(at, entry, size);
    layout.convert(entry, element + n * layout.element);
  }
  return n;
}

size_t decode_portwise(const PortLayout& layout, uint8_t port, const uint8_t* data, size_t len, void* out) {
  return decode_portwise(layout, port, wire::Reader{data, len}, out);
}

namespace {

using query::Args;
using wire::Reader;

// ---- Query arguments (request bytes from L::kArgs) -----------------------------

void enc_port(uint8_t* p, const Args& a) { p[0] = static_cast<uint8_t>(a.value); }
void enc_port_selector(uint8_t* p, const Args& a) {
  p[0] = static_cast<uint8_t>(a.value);
  p[1] = static_cast<uint8_t>(a.value2);
}
void enc_port32(uint8_t* p, const Args& a) { wire::put_raw(p, static_cast<uint32_t>(a.value)); }
// Flag (end above 1), first channel, end channel.
void enc_dio(uint8_t* p, const Args& a) {
  p[L::DioArgs::kFlag] = a.value2 > 1 ? 1 : 0;
  p[L::DioArgs::kFirst] = static_cast<uint8_t>(a.value);
  p[L::DioArgs::kEnd] = static_cast<uint8_t>(a.value2);
}

// ---- Reply decoders ------------------------------------------------------------

template <const PortLayout& kLayout>
void dec_portwise(const Reader& r, const Args& a) {
  decode_portwise(kLayout, static_cast<uint8_t>(a.value), r, a.out);
}

// One record whatever the count byte says; only a reply that holds it whole.
void dec_tcp_client(const Reader& r, const Args& a) {
  constexpr size_t kAt = L::Table8Reply::kEntries;
  if (r.holds(kAt, sizeof(TCPCLIENTMODEINFO))) r.copy(kAt, a.out, sizeof(TCPCLIENTMODEINFO));
}

// Each channel's bit keeps its weight: channel 3 reads 8 or 0.
void dec_dio(const Reader& r, const Args& a) {
  if (!r.holds(L::DioReply::kMask, 1)) return;
  const uint8_t mask = r.u8(L::DioReply::kMask);
  int32_t* out = static_cast<int32_t*>(a.out);
  for (int32_t i = a.value; i < a.value2; ++i) out[i - a.value] = mask & (1 << i);
}

// ---- The query table -------------------------------------------------------------

using query::Key;
using query::Row;

constexpr Row kQueries[] = {
    // key, request length, reply capacity, arguments, reply, own handler
    {Key::kSerialIoCtl, 22, 152, enc_port_selector, dec_portwise<kLineSettings>, nullptr},
    {Key::kSerialFifo, 22, 40, enc_port_selector, dec_portwise<kOneByte>, nullptr},
    {Key::kSerialInterface, 22, 40, enc_port_selector, dec_portwise<kOneByte>, nullptr},
    {Key::kSerialLineStatus, 21, 40, enc_port, dec_portwise<kOneByte>, nullptr},
    {Key::kSerialDataCount, 21, 280, enc_port, dec_portwise<kDataCount>, nullptr},
    {Key::kSerialPortName, 21, 280, enc_port, dec_portwise<kPortName>, nullptr},
    {Key::kOpMode, 21, 40, enc_port, dec_portwise<kOperationMode>, nullptr},
    {Key::kDataPacking, 22, 152, enc_port, dec_portwise<kDataPacking>, nullptr},  // byte 21 stays zero
    {Key::kInactivityTime, 21, 88, enc_port, dec_portwise<kLow16>, nullptr},
    {Key::kTcpAliveTime, 21, 88, enc_port, dec_portwise<kLow16>, nullptr},
    {Key::kDriverMode, 21, 40, enc_port, dec_portwise<kOneByte>, nullptr},
    {Key::kTcpServerMode, 21, 152, enc_port, dec_portwise<kTcpServer>, nullptr},
    {Key::kTcpClientMode, 21, 196, enc_port, dec_tcp_client, nullptr},
    {Key::kUdpMode, 21, 858, enc_port, dec_portwise<kUdp>, nullptr},
    {Key::kPortAlert, 24, 88, enc_port32, dec_portwise<kPortAlert>, nullptr},
    {Key::kDioMode, 23, 24, enc_dio, dec_dio, nullptr},
    {Key::kDioState, 23, 24, enc_dio, dec_dio, nullptr},
};

constexpr bool queries_fit() {
  for (const Row& r : kQueries)
    if (r.reply_cap > query::kMaxReplyCapacity || r.request_len > query::kMaxRequestLength) return false;
  return true;
}
static_assert(queries_fit(), "every request and reply fits the query handler's buffers");
static_assert(table::codes_unique(kQueries, &Row::key));

}  // namespace

const query::Row* query_row(uint16_t key) {
  for (const Row& r : kQueries)
    if (query::code(r.key) == key) return &r;
  return nullptr;
}

namespace {

template <Key kKey>
const Row& serial_query() {
  return table::bound_row<kQueries, &Row::key, kKey>;
}

}  // namespace

namespace {

using command::Code;

// ---- Command payloads (frame bytes from 4), into a zero-filled buffer ----------

const uint8_t* bytes_of(const command::Args& a) { return static_cast<const uint8_t*>(a.p); }

void enc_low_bytes4(uint8_t* p, const command::Args& a) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(a.v[i]);
}
void enc_port_value(uint8_t* p, const command::Args& a) {
  p[L::PortValueCommand::kPort] = static_cast<uint8_t>(a.v[0]);
  p[L::PortValueCommand::kValue] = static_cast<uint8_t>(a.v[1]);
}
void enc_port_name(uint8_t* p, const command::Args& a) {
  using F = L::PortNameCommand;
  static_assert(F::kWidth == kPortNameSlot);
  p[F::kPort] = static_cast<uint8_t>(a.v[0]);
  const char* name = static_cast<const char*>(a.p);
  std::memcpy(p + F::kName, name, strnlen(name, F::kWidth - 1));
}
void enc_port_u32(uint8_t* p, const command::Args& a) {
  p[L::PortU32Command::kPort] = static_cast<uint8_t>(a.v[0]);
  wire::put_raw(p + L::PortU32Command::kValue, static_cast<uint32_t>(a.v[1]));
}
void enc_port_byte_at(uint8_t* p, const command::Args& a) {
  p[L::PortValueCommand::kPort] = static_cast<uint8_t>(a.v[0]);
  p[L::PortValueCommand::kValue] = bytes_of(a)[0];
}
void enc_data_packing(uint8_t* p, const command::Args& a) {
  using F = L::DataPackingCommand;
  const DATAPACKINGINFO& r = *static_cast<const DATAPACKINGINFO*>(a.p);
  p[F::kPort] = static_cast<uint8_t>(a.v[0]);
  std::memcpy(p + F::kSettings, r.settings, sizeof r.settings);
  wire::put_raw(p + F::kValue4, r.value4);
}
void enc_tcp_server(uint8_t* p, const command::Args& a) {
  using F = L::TcpServerCommand;
  const _TCPSVRINFO& r = *static_cast<const _TCPSVRINFO*>(a.p);
  p[F::kPort] = static_cast<uint8_t>(a.v[0]);
  wire::put_raw(p + F::kValue0, r.value0);
  wire::put_raw(p + F::kValue2, r.value2);
  p[F::kSetting4] = r.setting4;
}
void enc_tcp_client(uint8_t* p, const command::Args& a) {
  using F = L::TcpClientCommand;
  const TCPCLIENTMODEINFO& r = *static_cast<const TCPCLIENTMODEINFO*>(a.p);
  p[F::kPort] = static_cast<uint8_t>(a.v[0]);
  p[F::kSetting168] = r.setting168;
  for (size_t k = 0; k < 4; ++k)
    std::memcpy(p + F::kTexts + F::kTextWidth * k, r.texts[k], strnlen(r.texts[k], sizeof r.texts[k] - 1));
  for (size_t k = 0; k < 4; ++k) wire::put_raw(p + F::kValues + sizeof r.values[k] * k, r.values[k]);
}
void enc_udp(uint8_t* p, const command::Args& a) {
  const UDPMODEINFO& r = *static_cast<const UDPMODEINFO*>(a.p);
  p[L::UdpCommand::kPort] = static_cast<uint8_t>(a.v[0]);
  std::memcpy(p + L::UdpCommand::kBlock, r.block, sizeof r.block);
  wire::put_raw(p + L::UdpCommand::kValue48, r.value48);
}
void enc_port_alert(uint8_t* p, const command::Args& a) {
  const PORTALERTINFO& r = *static_cast<const PORTALERTINFO*>(a.p);
  p[L::PortAlertCommand::kPort] = static_cast<uint8_t>(a.v[0]);
  std::memcpy(p + L::PortAlertCommand::kSettings, r.settings, sizeof r.settings);
}
// Bit i for channel i from the first to the end channel; the others stay 0.
void enc_dio_mask(uint8_t* p, const command::Args& a) {
  const int32_t first = a.v[0], end = a.v[1];
  const int32_t* values = static_cast<const int32_t*>(a.p);
  uint8_t mask = 0;
  for (int32_t i = first; i < end; ++i)
    if (values[i - first] != 0) mask = static_cast<uint8_t>(mask | (1u << i));
  p[L::DioCommand::kFlag] = end > 1 ? 1 : 0;
  p[L::DioCommand::kFirst] = static_cast<uint8_t>(first);
  p[L::DioCommand::kEnd] = static_cast<uint8_t>(end);
  p[L::DioCommand::kMask] = mask;
}

// ---- The command table ----------------------------------------------------------

constexpr command::Row kCommands[] = {
    {Code::kSerialIoCtl, L::SerialIoCtlCommand::kSize, enc_low_bytes4},
    {Code::kSerialFifo, L::PortValueCommand::kSize, enc_port_value},
    {Code::kSerialInterface, L::PortValueCommand::kSize, enc_port_value},
    {Code::kSerialPortName, L::PortNameCommand::kSize, enc_port_name},
    {Code::kOpMode, 4, enc_port_value},  // two bytes of meaning in a 4-byte payload
    {Code::kDataPacking, L::DataPackingCommand::kSize, enc_data_packing},
    {Code::kInactivityTime, L::PortU32Command::kSize, enc_port_u32},
    {Code::kTcpAlive, L::PortU32Command::kSize, enc_port_u32},
    {Code::kDriverMode, L::PortValueCommand::kSize, enc_port_byte_at},
    {Code::kTcpServerMode, L::TcpServerCommand::kSize, enc_tcp_server},
    {Code::kTcpClientMode, L::TcpClientCommand::kSize, enc_tcp_client},
    {Code::kUdpMode, L::UdpCommand::kSize, enc_udp},
    {Code::kPortAlert, L::PortAlertCommand::kSize, enc_port_alert},
    {Code::kDioMode, L::DioCommand::kSize, enc_dio_mask},
    {Code::kDioState, L::DioCommand::kSize, enc_dio_mask},
};

constexpr bool commands_fit() {
  for (const command::Row& r : kCommands)
    if (r.payload_len > command::kMaxPayload) return false;
  return true;
}
static_assert(commands_fit());
static_assert(table::codes_unique(kCommands, &command::Row::code));

template <command::Code kCode>
const command::Row& serial_command() {
  return table::bound_row<kCommands, &command::Row::code, kCode>;
}

}  // namespace
}  // namespace tarnix::serial

// ---- Exports ----------------------------------------------------------------------

namespace {

namespace serial = tarnix::serial;
using serial::serial_command;
using serial::serial_query;
using tarnix::command::Code;
using tarnix::query::Key;

bool port_ok(int32_t port) { return port >= 0 && port <= static_cast<int32_t>(serial::kMaxPorts); }

// A serial query: the output pointer counts among the export's own checks.
int32_t serial_export(int32_t session, bool args_ok, const tarnix::query::Row& row, const tarnix::query::Args& args) {
  return tarnix::query::export_query(session, args.out != nullptr && args_ok, row, args);
}

int32_t port_query(int32_t session, int32_t port, const tarnix::query::Row& row, void* out, int32_t selector = 0) {
  tarnix::query::Args a;
  a.value = port;
  a.out = out;
  a.value2 = selector;
  return serial_export(session, port_ok(port), row, a);
}

// A range of channels: each end non-negative, and their sum within the bound.
// The sum is the check the protocol defines; a negative end on its own would
// index bits and elements before the range, so it is refused as well.
bool dio_range_ok(int32_t first, int32_t end, int32_t bound) {
  return first >= 0 && end >= 0 && static_cast<int64_t>(first) + end <= bound;
}

int32_t dio_query(int32_t session, int32_t first, int32_t end, const tarnix::query::Row& row, int32_t* out) {
  tarnix::query::Args a;
  a.value = first;
  a.value2 = end;
  a.out = out;
  return serial_export(session, dio_range_ok(first, end, serial::g_dio_channels.load(std::memory_order_relaxed)), row,
                      a);
}

using tarnix::command::export_command;

tarnix::command::Args port_args(int32_t port, int32_t value = 0, const void* p = nullptr) {
  tarnix::command::Args a;
  a.v[0] = port;
  a.v[1] = value;
  a.p = p;
  return a;
}

int32_t port_command(int32_t session, int32_t port, const tarnix::command::Row& row, const tarnix::command::Args& args,
                     bool pointer_needed = false) {
  return export_command(session, port_ok(port) && (!pointer_needed || args.p != nullptr), row, args);
}

// The DIO commands make no channel check of their own. Without a channel the
// frame exchange could only fail on the socket, so the result is given here
// and nothing reaches the network, a temporary entry, or any descriptor.
int32_t dio_command(int32_t session, int32_t first, int32_t end, const tarnix::command::Row& row,
                    const int32_t* values) {
  const bool args_ok = values != nullptr && dio_range_ok(first, end, serial::kDioCommandBound);
  return tarnix::with_session(session, tarnix::Needs::kSession, args_ok, [&](tarnix::SessionUse& s) {
    if (s->socket == -1) return tarnix::kSocketError;
    tarnix::command::Args a;
    a.v[0] = first;
    a.v[1] = end;
    a.p = values;
    return tarnix::command::run(row, *s, a);
  });
}

}  // namespace

extern "C" {

DSC_EXPORT int32_t DSC_CALL dsc_GetSerialIOCtl(int32_t session, int32_t port, int32_t selector, SERIALIOCTLINFO* out) {
  return port_query(session, port, serial_query<Key::kSerialIoCtl>(), out, selector);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetSerialFIFO(int32_t session, int32_t port, int32_t selector, uint8_t* out) {
  return port_query(session, port, serial_query<Key::kSerialFifo>(), out, selector);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetSerialInterface(int32_t session, int32_t port, int32_t selector, uint8_t* out) {
  return port_query(session, port, serial_query<Key::kSerialInterface>(), out, selector);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetSerialLineStatus(int32_t session, int32_t port, uint8_t* out) {
  return port_query(session, port, serial_query<Key::kSerialLineStatus>(), out);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetSerialDataCount(int32_t session, int32_t port, SERIALDATACOUNTINFO* out) {
  return port_query(session, port, serial_query<Key::kSerialDataCount>(), out);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetSerialPortName(int32_t session, int32_t port, char* names) {
  return port_query(session, port, serial_query<Key::kSerialPortName>(), names);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetOpMode(int32_t session, int32_t port, int32_t* out) {
  return port_query(session, port, serial_query<Key::kOpMode>(), out);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetDataPacking(int32_t session, int32_t port, DATAPACKINGINFO* out) {
  return port_query(session, port, serial_query<Key::kDataPacking>(), out);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetInactivityTime(int32_t session, int32_t port, uint16_t* out) {
  return port_query(session, port, serial_query<Key::kInactivityTime>(), out);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetTCPAliveTime(int32_t session, int32_t port, uint16_t* out) {
  return port_query(session, port, serial_query<Key::kTcpAliveTime>(), out);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetDriverMode(int32_t session, int32_t port, uint8_t* out) {
  return port_query(session, port, serial_query<Key::kDriverMode>(), out);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetTCPServerMode(int32_t session, int32_t port, _TCPSVRINFO* out) {
  return port_query(session, port, serial_query<Key::kTcpServerMode>(), out);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetTCPClientMode(int32_t session, int32_t port, TCPCLIENTMODEINFO* out) {
  if (port == 0) return DSC_EINVAL;
  return port_query(session, port, serial_query<Key::kTcpClientMode>(), out);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetUDPMode(int32_t session, int32_t port, UDPMODEINFO* out) {
  return port_query(session, port, serial_query<Key::kUdpMode>(), out);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetPortAlert(int32_t session, int32_t port, PORTALERTINFO* out) {
  return port_query(session, port, serial_query<Key::kPortAlert>(), out);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetDIOMode(int32_t session, int32_t first, int32_t end, int32_t* out) {
  return dio_query(session, first, end, serial_query<Key::kDioMode>(), out);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetDIOState(int32_t session, int32_t first, int32_t end, int32_t* out) {
  return dio_query(session, first, end, serial_query<Key::kDioState>(), out);
}
DSC_EXPORT int32_t DSC_CALL dsc_GetMaxDIO(int32_t session, int32_t* out) {
  return tarnix::with_session(session, tarnix::Needs::kSession, out != nullptr, [&](tarnix::SessionUse& s) {
    const int32_t channels = (s->record->model >> 8) == serial::kModelFamilyWithFourDio ? 4 : 8;
    serial::g_dio_channels.store(channels, std::memory_order_relaxed);
    *out = channels;
    return tarnix::kOk;
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_SetSerialIOCtl(int32_t session, int32_t port, int32_t rate_index, int32_t format,
                                               int32_t option) {
  tarnix::command::Args a;
  a.v[0] = port;
  a.v[1] = rate_index;
  a.v[2] = format;
  a.v[3] = option;
  return port_command(session, port, serial_command<Code::kSerialIoCtl>(), a);
}
DSC_EXPORT int32_t DSC_CALL dsc_SetSerialFIFO(int32_t session, int32_t port, int32_t value) {
  return port_command(session, port, serial_command<Code::kSerialFifo>(), port_args(port, value));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetSerialInterface(int32_t session, int32_t port, int32_t value) {
  return port_command(session, port, serial_command<Code::kSerialInterface>(), port_args(port, value));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetSerialPortName(int32_t session, int32_t port, const char* name) {
  return port_command(session, port, serial_command<Code::kSerialPortName>(), port_args(port, 0, name), true);
}
DSC_EXPORT int32_t DSC_CALL dsc_SetOPMode(int32_t session, int32_t port, int32_t value) {
  return port_command(session, port, serial_command<Code::kOpMode>(), port_args(port, value));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetDataPacking(int32_t session, int32_t port, const DATAPACKINGINFO* packing) {
  return port_command(session, port, serial_command<Code::kDataPacking>(), port_args(port, 0, packing), true);
}
DSC_EXPORT int32_t DSC_CALL dsc_SetInactivityTime(int32_t session, int32_t port, uint32_t value) {
  return port_command(session, port, serial_command<Code::kInactivityTime>(),
                      port_args(port, static_cast<int32_t>(value)));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetTCPAlive(int32_t session, int32_t port, uint32_t value) {
  return port_command(session, port, serial_command<Code::kTcpAlive>(), port_args(port, static_cast<int32_t>(value)));
}
DSC_EXPORT int32_t DSC_CALL dsc_SetDriverMode(int32_t session, int32_t port, const uint8_t* mode) {
  return port_command(session, port, serial_command<Code::kDriverMode>(), port_args(port, 0, mode), true);
}
DSC_EXPORT int32_t DSC_CALL dsc_SetTCPSvrMode(int32_t session, int32_t port, const _TCPSVRINFO* server) {
  return port_command(session, port, serial_command<Code::kTcpServerMode>(), port_args(port, 0, server), true);
}
DSC_EXPORT int32_t DSC_CALL dsc_SetTCPCliMode(int32_t session, int32_t port, const TCPCLIENTMODEINFO* client) {
  return port_command(session, port, serial_command<Code::kTcpClientMode>(), port_args(port, 0, client), true);
}
DSC_EXPORT int32_t DSC_CALL dsc_SetUDPMode(int32_t session, int32_t port, const UDPMODEINFO* udp) {
  return port_command(session, port, serial_command<Code::kUdpMode>(), port_args(port, 0, udp), true);
}
DSC_EXPORT int32_t DSC_CALL dsc_SetPortAlert(int32_t session, int32_t port, const PORTALERTINFO* alert) {
  return port_command(session, port, serial_command<Code::kPortAlert>(), port_args(port, 0, alert), true);
}
DSC_EXPORT int32_t DSC_CALL dsc_SetDIOMode(int32_t session, int32_t first, int32_t end, const int32_t* values) {
  return dio_command(session, first, end, serial_command<Code::kDioMode>(), values);
}
DSC_EXPORT int32_t DSC_CALL dsc_SetDIOState(int32_t session, int32_t first, int32_t end, const int32_t* values) {
  return dio_command(session, first, end, serial_command<Code::kDioState>(), values);
}

}  // extern "C"
