// The command exchange: one frame over the logged-in session channel, built
// from the command table, wrapped in the temporary entries when needed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame.h"
#include "result.h"

namespace tarnix::command {

// The command codes of the session channel's settings commands; the serial
// port family's share the channel and its numbering.
enum class Code : uint8_t {
  kRestart = 2,  // with the mode: save and restart, or restart only
  kRunOrStopUserAp = 9,
  kClearUserAp = 14,
  kSdkDevFlag = 15,
  kName = 16,
  kWatchdog = 18,
  kDebug = 19,
  kFactoryDefault = 23,
  kChangeFirmware = 24,
  kConsole = 25,
  kTime = 26,
  kTimeServer = 27,
  kTimeZone = 28,
  kEraseConfigBank = 29,
  kIp = 33,
  kNetmask = 34,
  kGateway = 35,
  kIpConfig = 36,
  kIpLocation = 37,
  kDns = 39,
  kSnmp = 40,
  kMailAlert = 41,
  kPhyMode = 42,
  kSerialIoCtl = 0x31,
  kSerialFifo = 0x32,
  kSerialInterface = 0x34,
  kSerialPortName = 0x37,
  kOpMode = 0x41,
  kDataPacking = 0x42,
  kInactivityTime = 0x44,
  kTcpAlive = 0x45,
  kDriverMode = 0x46,
  kTcpServerMode = 0x47,
  kTcpClientMode = 0x48,
  kUdpMode = 0x49,
  kIpFilter = 81,
  kAlert = 82,
  kPortAlert = 0x53,
  kClearLog = 84,
  kDioMode = 0x62,
  kDioState = 0x63,
  kCmdState = 100,
  kModemSetting = 101,
};
constexpr uint8_t code(Code c) { return static_cast<uint8_t>(c); }

// What an export hands its row: up to five values and one record.
struct Args {
  int32_t v[5] = {};
  const void* p = nullptr;
};

struct Row {
  Code code;
  uint16_t payload_len;
  void (*encode)(uint8_t* payload, const Args& a);  // into a zero-filled payload
};

constexpr size_t kMaxPayload = 364;
// The largest payload of any command, the masked ones included.
constexpr size_t kMaxFramePayload = 648;

// The row of a code of this table, bound while compiling (see table.h);
// command.cpp instantiates the codes that other files use.
template <Code kCode>
const Row& row();

// Runs the row's command on the session's open channel; internal result.
Result run(const Row& row, Session& s, const Args& args);

// The export of one row: session (-5), channel (-12), the export's own checks
// (-5), then the command; the exported result.
int32_t export_command(int32_t session, bool args_ok, const Row& row, const Args& args);

// One frame with the given payload over the session's channel, inside the
// temporary entries; the reply lands in reply[0..cap), its length in *got.
Result exchange(Session& s, uint8_t code, const uint8_t* payload, size_t len, uint8_t* reply, size_t cap, size_t* got);

}  // namespace tarnix::command
