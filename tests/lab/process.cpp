/*
 * Starts child programs with redirected standard streams and an optional network namespace, waits
 * for them or stops them, and runs a program to the end while capturing its output. Spawn forks
 * and execs. WaitExit polls for the child's exit until a deadline. Terminate sends SIGTERM, waits
 * with WaitExit, then falls back to SIGKILL. RunProgram chains these: it drains the stdout and
 * stderr pipes with poll, then reaps the child within whatever is left of one shared deadline.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "unique_fd.h"

namespace lab::internal {

using devsim::UniqueFd;

pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, std::string* error) {
  // Everything the child needs is prepared here: between fork and exec only async-signal-safe calls are allowed.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Taken before fork so the child can compare it with getppid and notice a parent that died
  // before the death signal was armed.
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    // A test that crashes must not leave emulators behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent exited before prctl ran, no SIGTERM will ever arrive, so the child quits with
    // 126 rather than run on as an orphan.
    if (::getppid() != parent) ::_exit(126);
    // A parent that waits for its stop signals through a signalfd blocks them; the child must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // If /dev/null could not be opened, the child keeps the parent's standard input.
    if (null_fd) ::dup2(null_fd.get(), 0);
    if (options.stdout_fd >= 0) ::dup2(options.stdout_fd, 1);
    if (options.stderr_fd >= 0) ::dup2(options.stderr_fd, 2);
    // The exit codes tell a caller which step failed: 125 for joining the namespace, 126 for an
    // orphaned child, 127 for execv. execv does not search PATH, so argv[0] must be a path.
    if (options.netns_fd >= 0 && ::setns(options.netns_fd, CLONE_NEWNET) != 0) ::_exit(125);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Returns true only once the child is reaped. It checks every 2 ms. A timeout of 0 or less allows
// exactly one check.
bool WaitExit(pid_t pid, int timeout_ms, int* status) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Returns the raw wait status. After SIGKILL it blocks until the child is reaped, retrying only on
// EINTR.
int Terminate(pid_t pid, int timeout_ms) {
  int status = 0;
  ::kill(pid, SIGTERM);
  if (WaitExit(pid, timeout_ms, &status)) return status;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

bool ProgramResult::ok() const { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeout_ms) {
  ProgramResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);

  // dup2 clears close-on-exec on the child's descriptors 1 and 2. The parent must close its own
  // write ends at once, or read never returns 0 and the loop runs until the deadline.
  pid_t pid = Spawn(argv, SpawnOptions{.stdout_fd = out_w.get(), .stderr_fd = err_w.get()}, &result.err);
  out_w.Reset();
  err_w.Reset();
  if (pid < 0) return result;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  UniqueFd* sources[] = {&out_r, &err_r};
  std::string* sinks[] = {&result.out, &result.err};
  while (out_r || err_r) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) fds[i] = pollfd{sources[i]->get(), POLLIN, 0};
    // On EINTR every revents stays 0, so nothing is read and the remaining time is worked out
    // again.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        sources[i]->Reset();
      }
    }
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The child gets only the rest of the same deadline. For example, a 1000 ms timeout with output
  // finished at 300 ms leaves about 700 ms. A spent deadline clamps to 0, and Terminate(pid, 0)
  // then goes almost straight to SIGKILL.
  if (!WaitExit(pid, static_cast<int>(std::max<int64_t>(left.count(), 0)), &result.status)) {
    result.status = Terminate(pid, 0);
  }
  return result;
}

}  // namespace lab::internal
