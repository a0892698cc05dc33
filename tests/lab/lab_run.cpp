// tarnix-lab: builds the emulated device lab, runs one command on its
// workstation and tears the lab down again, whatever the command does.
//   tarnix-lab [-- COMMAND [ARGS...]]     (default command: a shell)
//   tarnix-lab --cleanup [PID]            removes what killed runs (or that one) left behind
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "unique_fd.h"

namespace {

constexpr char kUsage[] =
    "usage: tarnix-lab [-- COMMAND [ARGS...]]\n"
    "       tarnix-lab --cleanup [PID]\n"
    "Builds the device lab (network namespaces tnx<pid>-<n>-hub, -ws, -dev1, -dev2, -outside), runs COMMAND\n"
    "(default: a shell) on its workstation and removes the lab when the command ends. SIGINT, SIGTERM or\n"
    "SIGHUP are passed on to the command, which gets 3 s to end before SIGKILL; then the lab is removed all\n"
    "the same. --cleanup removes the namespaces of labs whose tarnix-lab no longer runs (after a SIGKILL),\n"
    "ending what still runs inside them, and keeps every other namespace; with PID only that run's.\n";

constexpr int kGraceMs = 3000;

struct DemoDevice {
  const char* host;
  const char* keys;
};

// Two devices on the workstation's subnet (one of model 0x4513), one outside it, all listening for broadcasts
// as real devices do. Each reports the MAC of its interface, as a real device does: the library reaches devices
// found by broadcast through a neighbour entry with that MAC.
constexpr DemoDevice kDevices[] = {
    {"dev1", "name=port-a,ip=10.77.0.2,app=0x80004012,model=0x4512,devname=Hall-7,apname=serial-bridge,bcast=1"},
    {"dev2", "name=port-b,ip=10.77.0.3,app=0x80004013,model=0x4513,devname=kept-4513,bcast=1"},
    {"outside", "name=far,ip=192.168.77.2,app=0x80004012,model=0x4512,devname=far-side,bcast=1"},
};

std::string InterfaceMac(const lab::Lab& lab, const std::string& host) {
  std::string mac = lab.Run(host, "cat /sys/class/net/eth0/address");
  while (!mac.empty() && (mac.back() == '\n' || mac.back() == ' ')) mac.pop_back();
  return mac;
}

int Cleanup(pid_t owner) {
  std::string report;
  bool ok = lab::RemoveLeftoverLabs(&report, owner);
  std::fputs(report.empty() ? "tarnix-lab: nothing left behind\n" : report.c_str(), stdout);
  return ok ? 0 : 1;
}

// Waits for the command; a stop signal is passed on to it, and SIGKILL follows once the grace has passed.
// Returns the command's wait status and, in *stop, the first stop signal that came (0: none).
int WaitForCommand(pid_t child, int signal_fd, int* stop) {
  using Clock = std::chrono::steady_clock;
  auto kill_at = Clock::time_point::max();
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child) return status;
    if (r < 0 && errno != EINTR) return 0;
    int timeout = -1;
    if (kill_at != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - Clock::now()).count();
      if (left <= 0) {
        ::kill(child, SIGKILL);
        kill_at = Clock::time_point::max();
      } else {
        timeout = static_cast<int>(left);
      }
    }
    pollfd p{signal_fd, POLLIN, 0};
    if (::poll(&p, 1, timeout) <= 0) continue;
    signalfd_siginfo info{};
    if (::read(signal_fd, &info, sizeof info) != sizeof info) continue;
    int signo = static_cast<int>(info.ssi_signo);
    if (signo == SIGCHLD) continue;
    // Every stop signal is passed on; the first starts the grace.
    ::kill(child, signo);
    if (*stop == 0) {
      *stop = signo;
      kill_at = Clock::now() + std::chrono::milliseconds(kGraceMs);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> command;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cleanup") == 0 && i == 1 && argc <= 3) {
      char* end = nullptr;
      long owner = argc == 3 ? std::strtol(argv[2], &end, 10) : 0;
      if (argc == 2 || (*end == '\0' && owner > 0 && owner <= 0x7fffffff)) return Cleanup(static_cast<pid_t>(owner));
    }
    if (std::strcmp(argv[i], "--") == 0) {
      command.assign(argv + i + 1, argv + argc);
      break;
    }
    std::fputs(kUsage, stderr);
    return 2;
  }
  static char shell[] = "/bin/sh";
  if (command.empty()) command.push_back(shell);
  command.push_back(nullptr);

  // The stop signals are taken through a signalfd from the start, so that one arriving while the lab is
  // being built still leads to its removal rather than to an abrupt end that leaves it behind.
  sigset_t signals, original;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&signals, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
  sigprocmask(SIG_BLOCK, &signals, &original);
  devsim::UniqueFd signal_fd(signalfd(-1, &signals, SFD_CLOEXEC));
  if (!signal_fd) {
    std::perror("tarnix-lab: signalfd");
    return 1;
  }

  std::string why;
  auto lab = lab::Lab::Create({}, &why);
  if (!lab) {
    std::fprintf(stderr, "tarnix-lab: cannot build the lab: %s\n", why.c_str());
    return 1;
  }
  for (const DemoDevice& d : kDevices) {
    const std::string keys = std::string(d.keys) + ",mac=" + InterfaceMac(*lab, d.host);
    if (lab->StartDevsim(d.host, {"--device", keys}, &why) == nullptr) {
      std::fprintf(stderr, "tarnix-lab: emulator on %s: %s\n", d.host, why.c_str());
      return 1;
    }
    std::printf("lab: device %s\n", keys.c_str());
  }
  std::printf("lab: workstation 10.77.0.1/24 in namespace %s\n", lab->Netns("ws").c_str());
  std::fflush(stdout);

  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // Ctrl-C reaches the command from the terminal; a killed lab takes its command along.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(126);
    sigprocmask(SIG_SETMASK, &original, nullptr);
    lab::Lab::InWorkstation inside(*lab);
    execvp(command[0], command.data());
    std::perror("tarnix-lab: exec");
    _exit(127);
  }
  int stop = 0;
  int status = child < 0 ? 0 : WaitForCommand(child, signal_fd.get(), &stop);
  lab.reset();
  if (stop != 0) {
    // Ends the way the signal would have ended it, now that nothing is left behind.
    std::fprintf(stderr, "tarnix-lab: %s: lab removed\n", strsignal(stop));
    signal(stop, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    raise(stop);
    return 128 + stop;
  }
  if (child < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
