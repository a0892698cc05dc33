#pragma once

// The named settings of `tarnix keys`, `get` and `set`: each key's type and allowed values, the check of a value
// before anything is sent, and how a key is read and written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices.h"

namespace tarnix_cli {

enum class KeyId {
  kName, kIp, kNetmask, kGateway, kIpMode, kDns, kTimeServer, kTimezone, kSnmpSetting, kSnmpText,
  kBaud, kParity, kDataBits, kStopBits, kInterface, kMode, kPortName, kInactivity, kDioMode, kDioState,
};

struct KeyDef {
  const char* name;     // N stands for the port or channel number
  KeyId id;
  const char* type;
  const char* allowed;
  int fixed_index = 0;  // the text number of snmp.textK
};

const std::vector<KeyDef>& Keys();

// One key of the command line with its number (port, DIO channel or SNMP text) resolved.
struct KeyRef {
  const KeyDef* def = nullptr;
  int index = 0;
  std::string name;  // as written
};

// A setting checked and ready to send.
struct Setting {
  KeyRef key;
  std::string text;  // texts
  int64_t number = 0;  // numbers, choices, rate index, time zone index
  uint32_t a = 0, b = 0;  // addresses, network order
};

// Nullopt with *why for an unknown key or a number out of range.
std::optional<KeyRef> ParseKey(const std::string& name, std::string* why);
// KEY=VALUE; nullopt with *why naming the key when the value is not allowed.
std::optional<Setting> ParseSetting(const std::string& assignment, std::string* why);

// Reads one key into out["settings"][name] and a "name=value" line of text; false after recording a failure.
bool ReadKey(Device& device, const KeyRef& key, Outcome& out);
// Writes the settings on a logged-in session, those of one record together; false after recording a failure.
bool WriteSettings(Device& device, const std::vector<Setting>& settings, Outcome& out);

// The time zone offsets by index, and a zone's name, "UTC+05:30".
int32_t TimezoneOffset(int index);
std::string TimezoneName(int32_t offset_seconds);

// Serial line format texts.
std::string ParityText(uint8_t format);
int DataBits(uint8_t format);
int StopBits(uint8_t format);

}  // namespace tarnix_cli
