#pragma once

// Result codes of the library as short texts, and the outcome of one device's run: what goes to standard
// output (text or one JSON object) and the one error line for standard error.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnix_cli {

using Json = nlohmann::ordered_json;

// One row per exported result; the bank exports have their own codes.
const char* ResultText(int32_t code);
const char* BankResultText(int32_t code);

struct Outcome {
  std::string label;  // the device as given or found
  bool ok = true;
  std::string text;   // the human view, printed when --json is not given
  Json json = Json::object();
  std::string error;  // one line for standard error, without the newline

  // Marks the device failed at `step`. A login refused with DSC_EINVAL is a wrong password.
  void Fail(const std::string& step, int32_t code);
  void FailBank(const std::string& step, int32_t code);
  // A failure that has no result code (a device not found, a file that cannot be written).
  void FailText(const std::string& step, const std::string& text);
};

}  // namespace tarnix_cli
