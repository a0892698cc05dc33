// The query exchange and its command table: every read-only request to a
// device goes through here, one row per query key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame.h"
#include "result.h"
#include "tarnix.h"
#include "transport.h"
#include "wire.h"

namespace tarnix::query {

// The datagram query keys; each is also its request's command code. The
// serial port family's keys share the channel and its numbering.
enum class Key : uint8_t {
  kIdentity = 1,
  kLocate = 2,
  kName = 16,
  kFsInfo = 17,
  kWatchdog = 18,
  kDebug = 19,
  kNetstat = 20,
  kApInfo = 21,
  kKernelInfo = 22,
  kApStatus = 23,
  kEnvironmentMode = 24,
  kConsole = 25,
  kTime = 26,
  kTimeServer = 27,
  kTimeZone = 28,
  kNetstatPaged = 29,
  kIp = 33,
  kNetmask = 34,
  kGateway = 35,
  kIpConfig = 36,
  kIpLocation = 37,
  kIfConfig = 38,
  kDns = 39,
  kSnmp = 40,
  kMailAlert = 41,
  kPhyStatus = 42,
  kSerialIoCtl = 0x31,
  kSerialFifo = 0x32,
  kSerialInterface = 0x34,
  kSerialLineStatus = 0x35,
  kSerialDataCount = 0x36,
  kSerialPortName = 0x37,
  kOpMode = 0x41,
  kDataPacking = 0x42,
  kInactivityTime = 0x44,
  kTcpAliveTime = 0x45,
  kDriverMode = 0x46,
  kTcpServerMode = 0x47,
  kTcpClientMode = 0x48,
  kUdpMode = 0x49,
  kIpFilter = 81,
  kAlert = 82,
  kPortAlert = 0x53,
  kDioMode = 0x62,
  kDioState = 0x63,
  kCmdState = 100,
  kModemSetting = 101,
  kPppStatus = 113,
  kPppStatistic = 114,
  kRouting = 115,
};
constexpr uint8_t code(Key key) { return static_cast<uint8_t>(key); }

// What an export hands its row: a value (interface, port, count, index) and
// up to two output pointers.
struct Args {
  int32_t value = 0;
  void* out = nullptr;
  void* out2 = nullptr;
  int32_t value2 = 0;  // a second value: the serial selector, the DIO end channel
};

struct Row;
using Handler = Result (*)(const Row& row, transport::SocketSet& set, DSINFO& device, const Args& args,
                        const Timing& timing);

// One query: its key (also its command code), request length, reply capacity,
// how the arguments go into request bytes 20 on, and how a successful reply
// reaches the caller. A row with its own handler replaces the one-exchange
// pattern (the identity query, the paged connection table).
struct Row {
  Key key;
  uint16_t request_len;
  uint16_t reply_cap;
  void (*encode)(uint8_t* args, const Args& a);
  void (*decode)(const wire::Reader& reply, const Args& a);
  Handler handler;
};

constexpr size_t kMaxReplyCapacity = 4120;
static_assert(kMaxReplyCapacity == transport::kLargestReply);
constexpr size_t kMaxRequestLength = 24;

// The row of a key of this table, bound while compiling (see table.h);
// query.cpp instantiates the keys that other files use.
template <Key kKey>
const Row& row();

// The row of a key looked up at run time, or null; for the fuzz targets only.
const Row* find_row(uint16_t key);

// Runs one query against the device: wildcard socket set, temporary entries
// when the direct flag is clear, the row's handler. Returns an internal result.
Result run(const Row& row, DSINFO& device, const Args& args, const Timing& timing);

// The export of one row: the session check, then the export's own argument
// checks, then the query; the exported result.
int32_t export_query(int32_t session, bool args_ok, const Row& row, const Args& args);

}  // namespace tarnix::query
