// The emulator's option and configuration parsers: the input is taken once as a configuration file's text
// and once, cut at newlines, as a command line (without --config, which would read files). Every device
// either parser accepts must make a device that answers a search.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devsim_fuzz.h"
#include "fuzz_target.h"
#include "options.h"
#include "protocol.h"

namespace {

void Exercise(const std::vector<devsim::DeviceConfig>& devices) {
  static const uint8_t kSearch[] = {1, 0, 0, 8, 0, 0, 0, 0};
  for (const devsim::DeviceConfig& d : devices) {
    devsim::Responder responder(d);
    auto reply = responder.Respond(kSearch);
    if (reply && reply->size() > devsim::kMaxDatagram) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  devsim_fuzz::Quiet();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<devsim::DeviceConfig> devices;
  std::string error;
  if (devsim::ParseConfig(text, "fuzz.conf", devices, &error)) {
    Exercise(devices);
  } else if (error.empty()) {
    __builtin_trap();  // a refusal always says why
  }

  std::vector<std::string> args = {"tarnix-devsim"};
  for (size_t at = 0; at <= text.size();) {
    const size_t nl = std::min(text.find('\n', at), text.size());
    args.emplace_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::vector<const char*> argv;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].starts_with("--config")) {
      ++i;  // and its value
      continue;
    }
    argv.push_back(args[i].c_str());
  }
  error.clear();
  auto options = devsim::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &error);
  if (options) {
    Exercise(options->devices);
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
