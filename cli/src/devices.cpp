/*
 * Turns device arguments ("all", an IPv4 address or a MAC) into targets, runs one operation on
 * each target over a small pool of threads, and prints each outcome in argument order.
 * RunOnDevices does at most one broadcast search, and only when some argument is not an address.
 * MAC arguments are matched against that search, and arguments that cannot be run become
 * ready-made failed outcomes. Address targets get their own directed search inside Run, on the
 * worker thread. Run attaches a session, applies the timeout options, runs the operation and
 * detaches. A SIGINT handler sets g_interrupted, which the session procedure
 * ProceedUnlessInterrupted reports to the library.
 */
#include "devices.h"

#include <arpa/inet.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace tarnix_cli {

// Written only by the SIGINT handler and read by ProceedUnlessInterrupted, which Run installs on
// every session.
std::atomic<bool> g_interrupted{false};

namespace {

// The search procedure has no context argument, but it runs on the searching thread: each search collects into
// the vector its own thread set up.
thread_local std::vector<DSINFO>* t_found = nullptr;
// Records past the 256th of one search are dropped without error.
constexpr size_t kMaxFound = 256;
// Every query sends from one of the 13 ports of the library's local port series, bound on the wildcard address,
// and fails at once when all are taken: more devices at a time than that would fail instead of going faster.
constexpr size_t kMaxParallel = 13;

// Ignores a null record and calls that come with no vector set up, and returns 1 in every case.
int32_t DSC_CALL Collect(DSINFO* info) {
  if (info != nullptr && t_found != nullptr && t_found->size() < kMaxFound) t_found->push_back(*info);
  return 1;
}

int32_t Search(uint32_t address, std::vector<DSINFO>* found) {
  // Cleared again afterwards, so a callback outside a Search call on this thread collects nothing.
  t_found = found;
  const int32_t r = dsc_EnumSearch(static_cast<int32_t>(address), Collect);
  t_found = nullptr;
  return r;
}

void OnInterrupt(int) { g_interrupted = true; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One device to run on: found already (MAC, `all`), to be found by a directed search, or failed before.
struct Target {
  Device device;
  bool directed = false;
  uint32_t address = 0;
  std::optional<Outcome> early;
};

Outcome Run(const Options& options, Target& t, const Operation& operation) {
  // Targets that failed during resolution return their stored outcome without any network traffic.
  if (t.early) return *t.early;
  Outcome out;
  out.label = t.device.label;
  out.json["device"] = out.label;
  out.json["ok"] = true;
  if (t.directed) {
    std::vector<DSINFO> found;
    const int32_t r = Search(t.address, &found);
    if (r != DSC_OK || found.empty()) {
      // A search that succeeds but finds nothing is reported with DSC_ETIMEOUT, so this branch
      // never fails with DSC_OK.
      out.Fail("search", r == DSC_OK ? DSC_ETIMEOUT : r);
      return out;
    }
    t.device.info = found.front();
  }
  // The session is only opened here, so `session` is valid only until the detach below.
  int32_t r = dsc_Attach(&t.device.info, &t.device.session);
  if (r != DSC_OK) {
    out.Fail("attach", r);
    return out;
  }
  // Only an option the user gave is set; the missing one is passed as -1.
  if (options.timeout_ms || options.retries) {
    dsc_LibSetTimeout(t.device.session, options.timeout_ms.value_or(-1), options.retries.value_or(-1));
  }
  dsc_LibSetProc(t.device.session, ProceedUnlessInterrupted, 0);
  try {
    operation(t.device, out);
  } catch (const std::exception& e) {
    out.FailText("internal", e.what());
  }
  // Reached after an exception too, because the catch above swallows it, so every attached session
  // is detached.
  dsc_Detach(t.device.session);
  t.device.session = -1;
  return out;
}

}  // namespace

int32_t DSC_CALL ProceedUnlessInterrupted(uint32_t, int32_t, int32_t, int32_t) { return g_interrupted ? 0 : 1; }

std::optional<uint32_t> ParseIpv4(const std::string& text) {
  in_addr a{};
  if (text.empty() || text.size() > 15 || inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return a.s_addr;
}

std::optional<std::array<uint8_t, 6>> ParseMac(const std::string& text) {
  // 17 characters are six hex pairs plus five separators, e.g. "00:1a:2b:3c:4d:5e"; the character
  // at index 2 fixes the separator, so a mix of ':' and '-' is rejected.
  if (text.size() != 17) return std::nullopt;
  const char sep = text[2];
  if (sep != ':' && sep != '-') return std::nullopt;
  std::array<uint8_t, 6> mac{};
  for (size_t i = 0; i < 6; ++i) {
    const int hi = HexDigit(text[i * 3]), lo = HexDigit(text[i * 3 + 1]);
    if (hi < 0 || lo < 0 || (i < 5 && text[i * 3 + 2] != sep)) return std::nullopt;
    mac[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return mac;
}

// Tried in the order "all", IPv4, MAC, so text that parses as an address never reaches the MAC
// parser.
std::optional<DeviceArg> ParseDevice(const std::string& text) {
  DeviceArg d;
  d.text = text;
  if (text == "all") {
    d.kind = DeviceArg::kAll;
    return d;
  }
  if (auto a = ParseIpv4(text)) {
    d.kind = DeviceArg::kAddress;
    d.address = *a;
    return d;
  }
  if (auto m = ParseMac(text)) {
    d.kind = DeviceArg::kMac;
    std::memcpy(d.mac, m->data(), 6);
    return d;
  }
  return std::nullopt;
}

std::string Dotted(uint32_t address) {
  char buf[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = address;
  return inet_ntop(AF_INET, &a, buf, sizeof buf);
}

std::string MacText(const uint8_t* m) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

std::string VersionText(uint32_t version) {
  char buf[16];
  // The top three bytes are printed in hex and the low byte is dropped: 0x01020A00 gives "1.2.a".
  std::snprintf(buf, sizeof buf, "%x.%x.%x", version >> 24, (version >> 16) & 0xff, (version >> 8) & 0xff);
  return buf;
}

std::string HexText(uint32_t value) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "0x%X", value);
  return buf;
}

void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // A second Ctrl+C ends the program at once.
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
}

void ApplySearchOptions(const Options& options) {
  if (options.timeout_ms || options.retries) {
    dsc_SetSearchOpt(options.timeout_ms.value_or(-1), options.retries.value_or(-1));
  }
}

void PrintOutcome(const Options& options, const Outcome& o) {
  if (options.json) {
    // The replace handler substitutes invalid UTF-8 instead of throwing.
    std::fputs((o.json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n").c_str(), stdout);
  } else if (o.ok) {
    std::fputs(o.text.c_str(), stdout);
  }
  std::fflush(stdout);
  // stdout is flushed first, so on a shared terminal the error follows its device's output.
  if (!o.ok) std::fprintf(stderr, "%s\n", o.error.c_str());
}

int RunOnDevices(const Options& options, const std::vector<DeviceArg>& args, const Operation& operation,
                 bool empty_ok) {
  ApplySearchOptions(options);
  bool broadcast = false;
  // Only "all" and MAC arguments need the broadcast search.
  for (const DeviceArg& a : args) broadcast |= a.kind != DeviceArg::kAddress;
  std::vector<DSINFO> found;
  int32_t broadcast_result = DSC_OK;
  if (broadcast) broadcast_result = Search(0, &found);

  std::vector<Target> targets;
  auto early = [&](const std::string& label, auto&& fail) {
    Target t;
    Outcome o;
    o.label = label;
    o.json["device"] = label;
    fail(o);
    t.early = o;
    targets.push_back(std::move(t));
  };
  for (const DeviceArg& a : args) {
    if (a.kind == DeviceArg::kAddress) {
      Target t;
      t.device.label = a.text;
      t.directed = true;
      t.address = a.address;
      targets.push_back(std::move(t));
      continue;
    }
    if (broadcast_result != DSC_OK) {
      early(a.text, [&](Outcome& o) { o.Fail("search", broadcast_result); });
      continue;
    }
    if (a.kind == DeviceArg::kMac) {
      const DSINFO* match = nullptr;
      for (const DSINFO& d : found) {
        // If several records share the MAC, the last one wins.
        if (std::memcmp(d.mac, a.mac, 6) == 0) match = &d;
      }
      if (match == nullptr) {
        early(a.text, [](Outcome& o) { o.FailText("search", "not found"); });
      } else {
        Target t;
        t.device.label = a.text;
        t.device.info = *match;
        targets.push_back(std::move(t));
      }
      continue;
    }
    // With empty_ok, "all" on an empty network adds no target, and so no output.
    if (found.empty() && !empty_ok) early(a.text, [](Outcome& o) { o.FailText("search", "no device found"); });
    for (const DSINFO& d : found) {
      Target t;
      t.device.label = Dotted(d.device_ip);
      t.device.info = d;
      targets.push_back(std::move(t));
    }
  }

  std::vector<std::optional<Outcome>> results(targets.size());
  std::atomic<size_t> next{0};
  std::mutex print_lock;
  size_t printed = 0;
  bool all_ok = true;
  auto worker = [&] {
    // The atomic post-increment hands each index to exactly one worker.
    for (size_t i; (i = next++) < targets.size();) {
      Outcome o = Run(options, targets[i], operation);
      std::lock_guard<std::mutex> guard(print_lock);
      results[i] = std::move(o);
      // Prints the longest finished prefix: if target 2 finishes before 0 and 1, it waits, and it
      // is printed right after 1.
      for (; printed < results.size() && results[printed]; ++printed) {
        PrintOutcome(options, *results[printed]);
        all_ok &= results[printed]->ok;
      }
    }
  };
  // E.g. 40 targets with jobs 20 give 13 threads; with no targets it is 0, the worker runs inline,
  // finds nothing to do, and the result is 0.
  const size_t threads = std::min({targets.size(), static_cast<size_t>(std::max(options.jobs, 1)), kMaxParallel});
  if (threads <= 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    for (size_t i = 0; i < threads; ++i) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
  }
  return all_ok ? 0 : 1;
}

}  // namespace tarnix_cli
