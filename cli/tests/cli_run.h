#pragma once

// Runs the tarnix program for the tests and the benchmark, and reads what it printed.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/process.h"

namespace cli_run {

using lab::internal::ProgramResult;

// tarnix with these arguments; stdin is /dev/null, so it never finds a terminal to ask on.
inline ProgramResult Tarnix(const std::vector<std::string>& args, int timeout_ms = 20'000) {
  std::vector<std::string> argv{TARNIX_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return lab::internal::RunProgram(argv, timeout_ms);
}

// The exit status, or -1 when it did not exit normally.
inline int ExitCode(const ProgramResult& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

// Every line of JSON Lines output, parsed.
inline std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(nlohmann::json::parse(out.substr(start, nl - start)));
  }
  return lines;
}

}  // namespace cli_run
