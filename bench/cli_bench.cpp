// tarnix info of 64 emulated devices on loopback, one job at a time and 16 at a time: wall time of the whole
// inventory (best of a few runs, the program's start included) and the ratio. Prints figures; not a test.
// On loopback every reply is immediate and the work is CPU time, so the ratio is bounded by the cores; the
// second set of devices answers each datagram 2 ms late, as devices on a real LAN take their time, which is
// what running several at once is for.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "lab/lab.h"

namespace {

constexpr int kDevices = 64;
constexpr int kDelayMs = 2;

// Subnet 1: immediate replies; subnet 2: replies kDelayMs late.
std::string Address(int subnet, int i) { return "127.0." + std::to_string(subnet) + "." + std::to_string(i + 1); }

// Best wall time in ms of `tarnix --json --jobs N info` over every device; -1 when a run failed.
double Inventory(int subnet, int jobs, int runs) {
  std::vector<std::string> args{"--json", "--jobs", std::to_string(jobs), "info"};
  for (int i = 0; i < kDevices; ++i) args.push_back(Address(subnet, i));
  double best = -1;
  for (int run = 0; run < runs; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = cli_run::Tarnix(args, 120'000);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (cli_run::ExitCode(r) != 0 || cli_run::JsonLines(r.out).size() != kDevices) {
      std::fprintf(stderr, "cli_bench: --jobs %d failed: %s\n", jobs, r.err.c_str());
      return -1;
    }
    best = best < 0 ? ms : std::min(best, ms);
  }
  return best;
}

}  // namespace

int main() {
  if (!lab::EnterPrivateNetns()) {
    std::fprintf(stderr, "cli_bench: no private network namespace\n");
    return 1;
  }
  char path[] = "/tmp/tarnix-cli-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return 1;
  ::close(fd);
  {
    std::ofstream config(path);
    for (int subnet : {1, 2}) {
      for (int i = 0; i < kDevices; ++i) {
        char line[200];
        std::snprintf(line, sizeof line, "name=d%d-%d,ip=%s,app=0x80004012,model=0x4512,mac=02:00:5e:3%d:00:%02x%s\n",
                      subnet, i, Address(subnet, i).c_str(), subnet, i,
                      subnet == 2 ? (",delay=" + std::to_string(kDelayMs)).c_str() : "");
        config << line;
      }
    }
  }
  std::string error;
  auto devsim = lab::Devsim::Start({"--config", path}, "", &error);
  ::unlink(path);
  if (!devsim) {
    std::fprintf(stderr, "cli_bench: %s\n", error.c_str());
    return 1;
  }
  for (int subnet : {1, 2}) {
    const int runs = subnet == 1 ? 5 : 2;
    const double one = Inventory(subnet, 1, runs);
    const double sixteen = Inventory(subnet, 16, runs);
    if (one < 0 || sixteen < 0) return 1;
    std::printf("tarnix info of %d devices%s, best of %d runs\n", kDevices,
                subnet == 1 ? "" : (", each reply " + std::to_string(kDelayMs) + " ms late").c_str(), runs);
    std::printf("  --jobs 1:   %8.1f ms\n", one);
    std::printf("  --jobs 16:  %8.1f ms\n", sixteen);
    std::printf("  ratio:      %8.1fx\n", one / sixteen);
  }
  return 0;
}
