#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device.h"

namespace devsim {

struct Options {
  std::vector<DeviceConfig> devices;
  std::string log_path;
  bool log_secrets = false;
  bool help = false;
};

// One device from its comma-separated key=value description; nothing (and *error set) when it is bad.
std::optional<DeviceConfig> ParseDevice(std::string_view keys, std::string* error);

// What a configuration file may hold: a line carries one device, its payload keys included.
inline constexpr size_t kMaxConfigLine = 1 << 20;
inline constexpr size_t kMaxConfigFile = 16 << 20;

// Adds the devices of a configuration text, one key list per line; false (and *error set, naming path and
// the line) for a bad or overlong line.
bool ParseConfig(std::string_view text, const std::string& path, std::vector<DeviceConfig>& devices,
                 std::string* error);

// Nothing (and *error set) for unusable arguments; reads every --config file named.
std::optional<Options> ParseCommandLine(int argc, const char* const* argv, std::string* error);

}  // namespace devsim
