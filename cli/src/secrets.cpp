/*
 * Keeps the run's login password and reads passwords from a file, the environment or the terminal.
 * LoadLoginPassword runs once in main before any device work and may set g_login_password. Login
 * then runs for each device, possibly on several threads, and reads that value under
 * g_prompt_lock. It asks the terminal at most once, and only when a device's kernel information
 * shows a password. Prompts and confirmations go through /dev/tty, not standard input or output,
 * and Fd closes each descriptor on every return.
 */
#include "secrets.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tarnix_cli {
namespace {

std::optional<std::string> g_login_password;
std::mutex g_prompt_lock;
// Set once the login prompt has been shown, even if the answer was refused, so later devices are
// not asked again.
bool g_prompted = false;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Keeps the first line and drops a trailing CR: "secret\r\nmore" becomes "secret".
std::string FirstLine(std::string text) {
  const size_t nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

bool Valid(const std::string& password, const char* what, std::string* why) {
  if (password.size() > kMaxPassword) {
    *why = std::string(what) + ": longer than 15 characters";
    return false;
  }
  for (char c : password) {
    // The password reaches dsc_Login as a C string, so an embedded NUL would cut it short; a file
    // can hold one, though the environment cannot.
    if (c == '\0') {
      *why = std::string(what) + ": holds a NUL character";
      return false;
    }
  }
  return true;
}

// Reads one line from the terminal with echo off; the echo comes back on every path.
std::optional<std::string> AskHidden(const char* prompt) {
  Fd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC));
  if (tty.get() < 0) return std::nullopt;
  termios saved{};
  if (tcgetattr(tty.get(), &saved) != 0) return std::nullopt;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ICANON keeps the terminal in line mode, so the read below gets a whole edited line.
  quiet.c_lflag |= ICANON;
  // Echo goes off before the prompt shows, so nothing typed in answer to it is ever echoed.
  tcsetattr(tty.get(), TCSANOW, &quiet);
  if (::write(tty.get(), prompt, std::strlen(prompt)) < 0) {
    tcsetattr(tty.get(), TCSANOW, &saved);
    return std::nullopt;
  }
  std::string line;
  char c;
  ssize_t n;
  while ((n = ::read(tty.get(), &c, 1)) == 1 && c != '\n') line += c;
  // Echo is restored before the newline is written, so the cursor moves on even though the typed
  // line was not shown.
  tcsetattr(tty.get(), TCSANOW, &saved);
  if (::write(tty.get(), "\n", 1) < 0) return std::nullopt;
  if (n != 1) return std::nullopt;
  return line;
}

}  // namespace

bool OnTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> ReadPasswordFile(const std::string& path, std::string* why) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *why = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buf[256];
  ssize_t n;
  // A password file is one short line; anything beyond a few KiB is not one.
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0 && text.size() < 4096) text.append(buf, static_cast<size_t>(n));
  if (n < 0) {
    *why = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string password = FirstLine(std::move(text));
  if (!Valid(password, path.c_str(), why)) return std::nullopt;
  return password;
}

bool LoadLoginPassword(const std::optional<std::string>& file, std::string* why) {
  if (file) {
    // When a file is given, its failure is final and TARNIX_PASSWORD is not consulted.
    g_login_password = ReadPasswordFile(*file, why);
    return g_login_password.has_value();
  }
  if (const char* env = std::getenv("TARNIX_PASSWORD")) {
    if (!Valid(env, "TARNIX_PASSWORD", why)) return false;
    g_login_password = env;
  }
  // With no file and no variable this still succeeds: Login later decides, per device, whether a
  // password is needed.
  return true;
}

std::optional<std::string> NewPassword(const std::optional<std::string>& file, std::string* why) {
  if (file) return ReadPasswordFile(*file, why);
  if (!OnTerminal()) {
    *why = "no terminal to ask for the new password: give --new-password-file";
    return std::nullopt;
  }
  auto first = AskHidden("New password: ");
  // The second prompt is only shown when the first was read.
  auto second = first ? AskHidden("New password again: ") : std::nullopt;
  if (!first || !second) {
    *why = "cannot read the new password from the terminal";
    return std::nullopt;
  }
  if (*first != *second) {
    *why = "the two passwords differ";
    return std::nullopt;
  }
  if (!Valid(*first, "new password", why)) return std::nullopt;
  return first;
}

bool Login(Device& device, Outcome& out) {
  std::optional<std::string> password;
  {
    std::lock_guard<std::mutex> guard(g_prompt_lock);
    // Copied under the lock because another device's thread may set g_login_password during its
    // prompt.
    password = g_login_password;
  }
  if (!password) {
    KERNELINFO kernel{};
    const int32_t r = dsc_GetKernelInfo(device.session, &kernel);
    if (r != DSC_OK) {
      out.Fail("kernel information", r);
      return false;
    }
    // A device whose kernel reports no password is logged in with an empty one.
    password = "";
    if (kernel.flags & DSC_KERNEL_FLAG_PASSWORD) {
      // One prompt for the whole run, whichever device needs it first.
      std::lock_guard<std::mutex> guard(g_prompt_lock);
      // Checked again under the lock: another thread may have set the password, or already
      // prompted, while this one waited.
      if (!g_login_password && !g_prompted && OnTerminal()) {
        g_prompted = true;
        auto typed = AskHidden("Device password: ");
        std::string why;
        // A typed password that fails Valid is dropped without a message, and this device then
        // fails with the message below.
        if (typed && Valid(*typed, "password", &why)) g_login_password = typed;
      }
      if (!g_login_password) {
        out.FailText("login", "password needed: give --password-file or TARNIX_PASSWORD, or run on a terminal");
        return false;
      }
      password = g_login_password;
    }
  }
  const int32_t r = dsc_Login(device.session, password->c_str());
  if (r != DSC_OK) {
    out.Fail("login", r);
    return false;
  }
  return true;
}

std::optional<bool> Confirm(const std::string& question) {
  if (!OnTerminal()) return std::nullopt;
  Fd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC));
  if (tty.get() < 0) return std::nullopt;
  const std::string prompt = question + " [y/N] ";
  if (::write(tty.get(), prompt.data(), prompt.size()) < 0) return std::nullopt;
  std::string line;
  char c;
  while (::read(tty.get(), &c, 1) == 1 && c != '\n') line += c;
  return line == "y" || line == "Y" || line == "yes";
}

}  // namespace tarnix_cli
