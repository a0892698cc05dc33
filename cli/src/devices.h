#pragma once

// DEVICE arguments (an IPv4 address, a MAC address or `all`), their search, and the run of one operation on
// every device, up to --jobs at a time, each on its own session, with the results printed in order.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "results.h"
#include "tarnix.h"

namespace tarnix_cli {

struct Options {
  bool json = false;
  int jobs = 8;
  std::optional<int32_t> timeout_ms;  // unset: the library's
  std::optional<int32_t> retries;
};

struct DeviceArg {
  enum Kind { kAddress, kMac, kAll } kind = kAddress;
  std::string text;
  uint32_t address = 0;  // kAddress: network order
  uint8_t mac[6] = {};   // kMac
};

// Parses one argument; nullopt when it is none of the three forms.
std::optional<DeviceArg> ParseDevice(const std::string& text);
// Strict dotted quad, network order.
std::optional<uint32_t> ParseIpv4(const std::string& text);
std::optional<std::array<uint8_t, 6>> ParseMac(const std::string& text);

std::string Dotted(uint32_t network_order);
std::string MacText(const uint8_t* mac);
// Versions as Velmora shows them: bytes 3, 2 and 1 in hex, "1.2.3".
std::string VersionText(uint32_t version);
std::string HexText(uint32_t value);

// One device of a run: its record, as the search gave it, and its attached session.
struct Device {
  std::string label;
  DSINFO info{};
  int32_t session = -1;
};

using Operation = std::function<void(Device&, Outcome&)>;

// Set by SIGINT; the progress procedure of every session then cancels what runs.
extern std::atomic<bool> g_interrupted;
void InstallInterruptHandler();
// The progress procedure of every session: cancels once interrupted.
int32_t DSC_CALL ProceedUnlessInterrupted(uint32_t code, int32_t stage, int32_t percent, int32_t user);

// Applies the search options (--timeout, --retries) to the library.
void ApplySearchOptions(const Options& options);

// Resolves the arguments (one broadcast search for the MAC and `all` forms, a directed search per address) and
// runs `operation` on each device found, attached with the session timing of the options. Prints every
// outcome in argument order (text or JSON to stdout, error lines to stderr). Returns the exit status: 0 when
// every device succeeded, else 1. `empty_ok`: `all` finding nothing is not a failure.
int RunOnDevices(const Options& options, const std::vector<DeviceArg>& args, const Operation& operation,
                 bool empty_ok = false);

// Prints one outcome as RunOnDevices does.
void PrintOutcome(const Options& options, const Outcome& outcome);

}  // namespace tarnix_cli
