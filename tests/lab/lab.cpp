/*
 * Builds and removes a small LAN of network namespaces by running the ip program, and clears away
 * what labs of ended processes left behind. Create checks for root and ip, then Build adds the hub
 * and host namespaces, a bridge in the hub, and one veth pair per port from the hub into each
 * host. It then turns off rp_filter inside ws and waits until every bridge port forwards. Each
 * namespace is recorded in created_ as soon as it exists, so ~Lab can undo a partial build by
 * stopping the emulators first and then deleting the namespaces in reverse. RemoveLeftoverLabs
 * finds leftovers by parsing the names that FreshPrefix produces.
 */
#include "lab.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "process.h"

namespace lab {
namespace {

// The hub lives in netns_ like the hosts, but Netns and StartDevsim refuse it by this name.
constexpr const char* kHub = "hub";
constexpr const char* kHosts[] = {"ws", "dev1", "dev2", "outside"};

// One veth link between the hub's bridge and a host; second_ws_interface marks the port that Build
// adds only when the option asks for it.
struct Port {
  const char* host;
  const char* ifname;
  const char* cidr;
  bool second_ws_interface;
};
constexpr Port kPorts[] = {
    {"ws", "eth0", "10.77.0.1/24", false},         {"ws", "eth1", "10.77.0.11/24", true},
    {"dev1", "eth0", "10.77.0.2/24", false},       {"dev2", "eth0", "10.77.0.3/24", false},
    {"outside", "eth0", "192.168.77.2/24", false},
};

// Takes the first executable candidate; an empty result is what callers report as ip not being
// installed.
std::string FindIp() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

// ip netns add creates a file named after the namespace in /var/run/netns, so the file's presence
// shows the name is taken.
bool NetnsExists(const std::string& name) { return ::access(("/var/run/netns/" + name).c_str(), F_OK) == 0; }

constexpr const char* kPrefix = "tnx";

// pid and a counter keep names unique among live processes; a leftover from a dead one is stepped around here
// and removed only by RemoveLeftoverLabs().
std::string FreshPrefix() {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    // For example, pid 4242 and counter 1 give "tnx4242-1-", and the namespaces become
    // "tnx4242-1-hub", "tnx4242-1-ws" and so on.
    std::string prefix = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-";
    bool taken = NetnsExists(prefix + kHub);
    // A name counts as taken if the hub or any host already exists; the loop then moves on to the
    // next counter value.
    for (const char* host : kHosts) taken = taken || NetnsExists(prefix + host);
    if (!taken) return prefix;
  }
}

// The pid of the lab that made a namespace of ours (tnx<pid>-<n>-<host>, host one of the lab's), else 0.
pid_t LabOwner(const std::string& name) {
  std::string_view rest = name;
  if (!rest.starts_with(kPrefix)) return 0;
  rest.remove_prefix(std::strlen(kPrefix));
  // Consumes up to 10 digits and the '-' after them, refusing an empty run, a missing dash or a
  // dash that ends the string.
  auto digits = [&rest]() -> std::optional<unsigned long> {
    size_t n = 0;
    while (n < rest.size() && n < 10 && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 0 || n == rest.size() || rest[n] != '-') return std::nullopt;
    unsigned long v = std::stoul(std::string(rest.substr(0, n)));
    rest.remove_prefix(n + 1);
    return v;
  };
  auto pid = digits();
  // Pid 0 is refused because kill(0, ...) would signal the whole process group; the upper bound
  // keeps the value a positive pid_t. Example: "tnx4242-1-dev1" gives 4242, while "tnx4242-1-"
  // leaves an empty host and gives 0.
  if (!pid || *pid == 0 || *pid > 0x7fffffff || !digits()) return 0;
  bool host = rest == kHub;
  for (const char* h : kHosts) host = host || rest == h;
  return host ? static_cast<pid_t>(*pid) : 0;
}

// A zombie waiting for its parent counts as ended.
bool Running(pid_t pid) {
  // Signal 0 only tests existence; EPERM still means the process exists, so only ESRCH ends it
  // here.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t paren = line.rfind(')');
  // The state letter follows ") ", and rfind skips any ')' inside the command name. An unreadable
  // stat counts as ended, but an unexpected layout counts as running.
  return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z';
}

std::vector<pid_t> PidsInside(const std::string& ip, const std::string& netns) {
  std::vector<pid_t> pids;
  std::istringstream out(internal::RunProgram({ip, "netns", "pids", netns}).out);
  // Reads whitespace-separated pids from ip netns pids and skips any that are not positive.
  for (long pid = 0; out >> pid;) {
    if (pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  return pids;
}

}  // namespace

bool RemoveLeftoverLabs(std::string* report, pid_t only) {
  std::string ip = FindIp();
  if (ip.empty()) {
    *report += "the ip program (iproute2) is not installed\n";
    return false;
  }
  std::vector<std::string> names;
  // The listing also holds "." and "..", which LabOwner rejects like any other foreign name.
  if (DIR* d = ::opendir("/var/run/netns")) {
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  // Sorting keeps the report in a stable order from run to run.
  std::sort(names.begin(), names.end());
  bool ok = true;
  for (const std::string& name : names) {
    pid_t owner = LabOwner(name);
    if (owner == 0 || (only != 0 && owner != only)) continue;
    if (Running(owner)) {
      *report += "kept " + name + ": its lab (process " + std::to_string(owner) + ") still runs\n";
      continue;
    }
    // What the killed lab started there (its command, an emulator) would keep the namespace alive unnamed.
    std::vector<pid_t> inside = PidsInside(ip, name);
    // SIGTERM first, then polling every 10 ms for up to 2 s, then SIGKILL for whatever is still
    // running, before the namespace is deleted.
    for (pid_t pid : inside) ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::any_of(inside.begin(), inside.end(), Running) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (pid_t pid : inside) {
      if (Running(pid)) ::kill(pid, SIGKILL);
    }
    internal::ProgramResult r = internal::RunProgram({ip, "netns", "delete", name});
    if (r.ok()) {
      *report += "removed " + name + "\n";
    } else {
      *report += "could not remove " + name + ": " + r.err;
      ok = false;
    }
  }
  return ok;
}

bool LabRequired() {
  const char* v = std::getenv("TARNIX_LAB_REQUIRED");
  // Only the exact value "1" counts; any other value, or none, means the lab is optional.
  return v && std::string(v) == "1";
}

uint32_t Lab::Addr(const char* dotted) { return ::inet_addr(dotted); }

std::unique_ptr<Lab> Lab::Create(const Options& options, std::string* why) {
  std::string reason;
  std::unique_ptr<Lab> lab;
  if (::geteuid() != 0) {
    reason = "needs root to create network namespaces";
  } else if (std::string ip = FindIp(); ip.empty()) {
    reason = "the ip program (iproute2) is not installed";
  } else {
    lab.reset(new Lab);
    lab->ip_ = ip;
    // Lab's constructor is private, so this uses new rather than make_unique. On failure, reset
    // runs ~Lab, which deletes the namespaces listed in created_ so far.
    if (!lab->Build(options, &reason)) lab.reset();  // ~Lab undoes what was built
  }
  if (!lab && why) *why = reason;
  return lab;
}

// why must not be null. On failure it receives the whole command line, the exit status and the
// program's stderr.
bool Lab::Ip(const std::vector<std::string>& args, std::string* why) const {
  std::vector<std::string> argv{ip_};
  argv.insert(argv.end(), args.begin(), args.end());
  internal::ProgramResult r = internal::RunProgram(argv);
  if (r.ok()) return true;
  std::string command;
  for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
  *why = command + " failed (" + internal::DescribeStatus(r.status) + "): " + r.err;
  return false;
}

bool Lab::Build(const Options& options, std::string* why) {
  std::string prefix = FreshPrefix();
  std::vector<std::string> names{kHub, kHosts[0], kHosts[1], kHosts[2], kHosts[3]};
  for (const std::string& host : names) {
    std::string ns = prefix + host;
    if (!Ip({"netns", "add", ns}, why)) return false;
    // Recorded right after creation, so a later failure still leaves this namespace for ~Lab to
    // delete.
    created_.push_back(ns);
    netns_[host] = ns;
    if (!Ip({"-n", ns, "link", "set", "lo", "up"}, why)) return false;
  }
  const std::string& hub = netns_[kHub];
  // With STP off and no forward delay, the bridge ports can reach the forwarding state without the
  // usual listening and learning wait.
  if (!Ip({"-n", hub, "link", "add", "br0", "type", "bridge", "stp_state", "0", "forward_delay", "0"}, why) ||
      !Ip({"-n", hub, "link", "set", "br0", "up"}, why)) {
    return false;
  }
  // Counts the ports actually made, 4 by default or 5 with eth1, so WaitForForwarding knows how
  // many lines to expect.
  size_t ports = 0;
  for (const Port& p : kPorts) {
    if (p.second_ws_interface && !options.second_ws_interface) continue;
    const std::string& ns = netns_[p.host];
    // The veth pair is created inside the hub, and its peer is moved straight into the host's
    // namespace under p.ifname. The longest hub-side name, "outside-eth0", stays within the
    // kernel's interface-name limit.
    std::string hub_side = std::string(p.host) + "-" + p.ifname;  // at most 12 characters
    if (!Ip({"-n", hub, "link", "add", hub_side, "type", "veth", "peer", "name", p.ifname, "netns", ns}, why) ||
        !Ip({"-n", hub, "link", "set", hub_side, "master", "br0", "up"}, why) ||
        !Ip({"-n", ns, "addr", "add", p.cidr, "dev", p.ifname}, why) ||
        !Ip({"-n", ns, "link", "set", p.ifname, "up"}, why)) {
      return false;
    }
    ++ports;
  }
  if (!Ip({"-n", netns_["outside"], "route", "add", "10.77.0.0/24", "dev", "eth0"}, why)) return false;

  // The outside device answers from an address ws has no route back to; reverse-path filtering would drop it.
  try {
    // Switches the calling thread into ws so that the rp_filter files opened below are those of
    // ws's namespace.
    InWorkstation in(*this);
    // The kernel uses the larger of the "all" value and an interface's own value, so both must be
    // 0; eth1 exists only with the option.
    std::vector<std::string> confs{"all", "default", "lo", "eth0"};
    if (options.second_ws_interface) confs.push_back("eth1");
    for (const std::string& conf : confs) {
      std::ofstream f("/proc/sys/net/ipv4/conf/" + conf + "/rp_filter");
      if (!(f << "0\n" << std::flush)) {
        *why = "cannot turn off rp_filter for " + conf + " in the workstation namespace";
        return false;
      }
    }
  } catch (const std::system_error& e) {
    *why = e.what();
    return false;
  }
  return WaitForForwarding(ports, why);
}

// Runs at least once, then polls every 5 ms for up to 5 s. A port counts as ready only when its
// line shows both carrier (LOWER_UP) and the forwarding state. last keeps the most recent output
// for the error message.
bool Lab::WaitForForwarding(size_t ports, std::string* why) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string last;
  do {
    internal::ProgramResult r =
        internal::RunProgram({ip_, "-n", netns_.at(kHub), "-o", "-d", "link", "show", "master", "br0"});
    size_t ready = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("LOWER_UP") != std::string::npos &&
          line.find("bridge_slave state forwarding") != std::string::npos) {
        ++ready;
      }
    }
    if (ready == ports) return true;
    last = r.out + r.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  *why = "bridge ports not forwarding within 5 s: " + last;
  return false;
}

Lab::~Lab() {
  // The emulators run inside these namespaces, so they are stopped before the namespaces are
  // deleted. Deleting in reverse removes the hosts first and the hub last. A failure can only be
  // reported on stderr, because a destructor cannot return it.
  StopDevsims();
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    internal::ProgramResult r = internal::RunProgram({ip_, "netns", "delete", *it});
    if (!r.ok()) std::fprintf(stderr, "lab: could not delete network namespace %s: %s\n", it->c_str(), r.err.c_str());
  }
}

std::string Lab::Netns(const std::string& host) const {
  if (host == kHub || !netns_.contains(host)) throw std::out_of_range("no lab host named \"" + host + "\"");
  return netns_.at(host);
}

Devsim* Lab::StartDevsim(const std::string& host, const std::vector<std::string>& args, std::string* error) {
  // Reports an unknown host through *error instead of throwing as Netns does.
  if (host == kHub || !netns_.contains(host)) {
    if (error) *error = "no lab host named \"" + host + "\"";
    return nullptr;
  }
  std::unique_ptr<Devsim> devsim = Devsim::Start(args, netns_.at(host), error);
  if (!devsim) return nullptr;
  // The lab keeps ownership, so the returned pointer is valid only until StopDevsims or ~Lab.
  devsims_.push_back(std::move(devsim));
  return devsims_.back().get();
}

void Lab::StopDevsims() { devsims_.clear(); }

std::string Lab::Run(const std::string& host, const std::string& command) const {
  // Netns throws for an unknown host. The command's exit status is discarded, and only its stdout
  // is returned.
  return internal::RunProgram({ip_, "netns", "exec", Netns(host), "/bin/sh", "-c", command}).out;
}

Lab::InWorkstation::InWorkstation(const Lab& lab) {
  std::string path = "/var/run/netns/" + lab.Netns("ws");
  // setns moves only the calling thread, so the thread's own namespace is saved through
  // /proc/thread-self rather than the process's.
  original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (original_ < 0) throw std::system_error(errno, std::generic_category(), "open own network namespace");
  int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // errno is captured before close can overwrite it.
  int err = target < 0 ? errno : 0;
  if (target >= 0 && ::setns(target, CLONE_NEWNET) != 0) err = errno;
  if (target >= 0) ::close(target);
  // A constructor that throws never runs the destructor, so original_ must be closed here.
  if (err != 0) {
    ::close(original_);
    throw std::system_error(err, std::generic_category(), "enter the workstation namespace");
  }
}

Lab::InWorkstation::~InWorkstation() {
  // Staying in the workstation namespace would let later traffic land there unnoticed.
  if (::setns(original_, CLONE_NEWNET) != 0) std::abort();
  ::close(original_);
}

}  // namespace lab
