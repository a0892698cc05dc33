// tarnix: finds, reads, configures and upgrades device servers from a shell or a script, through the library's
// public interface only.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "catalogue.h"
#include "commands.h"
#include "devices.h"
#include "secrets.h"

using namespace tarnix_cli;

namespace {

// The exit status for usage errors. Every path that returns it does so before any device is
// contacted.
constexpr int kUsage = 2;

constexpr const char kFooter[] = R"(DEVICE is an IPv4 address (found with a search at that address), a MAC address
(aa:bb:cc:dd:ee:ff or aa-bb-cc-dd-ee-ff, found with a broadcast search) or `all` (every device a broadcast
search finds). Several devices run --jobs at a time; results come in the order given.

The login password is read from --password-file FILE, else from the environment variable TARNIX_PASSWORD,
else asked on the terminal without echo when the device has one. It is never taken from the command line.

Exit status:
  0  every device succeeded
  1  at least one device failed (one line on standard error each: DEVICE: STEP: RESULT (CODE))
  2  usage error: unknown subcommand, key or option, malformed value, address or file; nothing was sent)";

// Returns kUsage, so callers can write `return Usage(why);`.
int Usage(const std::string& message) {
  std::fprintf(stderr, "tarnix: %s\n", message.c_str());
  return kUsage;
}

// Splits DEVICE lists written with commas ("10.0.0.5,10.0.0.6") and checks every one.
bool ParseDevices(const std::vector<std::string>& texts, std::vector<DeviceArg>* out, std::string* why) {
  for (const std::string& text : texts) {
    std::stringstream in(text);
    for (std::string one; std::getline(in, one, ',');) {
      auto d = ParseDevice(one);
      // Stops at the first bad piece. Pieces already pushed stay in out, but the caller then exits
      // with a usage error.
      if (!d) {
        *why = "device '" + one + "': not an IPv4 address, a MAC address or all";
        return false;
      }
      out->push_back(*d);
    }
  }
  // An empty text such as "" splits into no pieces, so it ends here as "no device given".
  if (out->empty()) *why = "no device given";
  return !out->empty();
}

// Parses every word with `parse`; false at the first it refuses, with its reason.
template <class T>
bool ParseEach(const std::vector<std::string>& words, std::optional<T> (*parse)(const std::string&, std::string*),
               std::vector<T>* out, std::string* why) {
  for (const std::string& w : words) {
    // The parse function fills why itself when it refuses a word.
    auto parsed = parse(w, why);
    if (!parsed) return false;
    out->push_back(std::move(*parsed));
  }
  return true;
}

// Checks the file with stat before opening it, so directories, special files and files over max
// are refused with a clear reason. When data is null, only the checks run.
bool ReadInputFile(const std::string& path, size_t max, std::vector<uint8_t>* data, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file");
    return false;
  }
  // st_size is cast to unsigned before the comparison with max, so a file of max bytes passes and
  // one of max+1 is refused.
  if (static_cast<uint64_t>(st.st_size) > max) {
    *why = path + ": larger than " + std::to_string(max) + " bytes";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  if (data != nullptr) data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// An output file must be creatable before anything is sent.
bool WritableTarget(const std::string& path, std::string* why) {
  const size_t slash = path.rfind('/');
  // The parent directory is what must be writable: "out.bin" gives ".", "/out.bin" gives "/", and
  // "a/b/out.bin" gives "a/b".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  // An existing directory at the path is refused first, because its parent could well pass the
  // access check below.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *why = path + ": is a directory";
    return false;
  }
  // Only write permission on the directory is checked, with access(), against the real user and
  // group IDs.
  if (::access(dir.c_str(), W_OK) != 0) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool SingleDevice(const std::vector<DeviceArg>& devices, std::string* why) {
  // A MAC address counts as one device; only `all` and comma lists are refused.
  if (devices.size() == 1 && devices[0].kind != DeviceArg::kAll) return true;
  *why = "this command takes exactly one device (an IPv4 or MAC address)";
  return false;
}

// Destructive commands ask on a terminal; elsewhere they need --yes.
int ConfirmOrRefuse(bool yes, const std::string& question) {
  // Returns 0 to go on, kUsage when there is no terminal to ask, and 1 on a "no". main returns any
  // nonzero value as the exit status.
  if (yes) return 0;
  auto answer = Confirm(question);
  if (!answer) return Usage("refusing without --yes: standard input is not a terminal");
  if (!*answer) {
    std::fprintf(stderr, "tarnix: nothing done\n");
    return 1;
  }
  return 0;
}

// CLI11 quotes every unexpected word, and a password typed as an option's value is one: name the unknown option
// alone, without what followed it.
std::string ParseFailure(CLI::App& app, const CLI::ParseError& e) {
  // remaining(true) also gathers the words left over inside subcommands.
  const std::vector<std::string> extra = app.remaining(true);
  if (extra.empty()) return e.what();
  for (const std::string& word : extra) {
    // The word is cut at '=', so "--pasword=secret" is reported as "unknown option --pasword"
    // only.
    if (word.size() > 1 && word[0] == '-') return "unknown option " + word.substr(0, word.find('='));
  }
  // With no subcommand matched, the first leftover word is taken as the subcommand the user meant.
  if (app.get_subcommands().empty()) return "unknown subcommand '" + extra.front() + "'";
  return "unexpected argument '" + extra.front() + "'";
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  // Joins with single spaces and no leading space; an empty list gives "".
  for (const std::string& t : texts) all += (all.empty() ? "" : " ") + t;
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tarnix: find, read, configure and upgrade serial-to-Ethernet device servers.", "tarnix"};
  app.footer(kFooter);
  // Exactly one subcommand is required; CLI11 reports a missing one as a ParseError, handled
  // below.
  app.require_subcommand(1);
  app.set_version_flag("--version", "tarnix 1.0.0");

  Options options;
  // These hold values only. Whether --timeout and --retries were given is read from their option
  // pointers after parsing, so the library defaults stay in force when they are left out.
  int32_t timeout = 0, retries = 0;
  std::string password_file;
  bool yes = false;
  app.add_flag("--json", options.json, "one JSON object per device per line (JSON Lines)");
  app.add_option("-j,--jobs", options.jobs, "devices worked on at a time (default 8; at most 13 run at once)")->check(CLI::Range(1, 256));
  auto* timeout_opt =
      app.add_option("--timeout", timeout, "reply time-out in ms, also per search round (default: the library's)")
          ->check(CLI::Range(1, 600000));
  auto* retries_opt =
      app.add_option("--retries", retries, "retry count, also the search's idle rounds (default: the library's)")
          ->check(CLI::Range(0, 100));
  auto* password_opt = app.add_option("--password-file", password_file, "read the login password from FILE");
  app.add_flag("-y,--yes", yes, "do not ask before factory-reset, erase, restore or a bank write or erase");

  auto sub = [&](const char* name, const char* help) {
    CLI::App* s = app.add_subcommand(name, help);
    // With fallthrough, a subcommand passes options it does not know to the main app, so "tarnix
    // get --json ..." works.
    s->fallthrough();
    return s;
  };

  // Subcommands share these variables; exactly one subcommand is parsed, so only one of them ever
  // fills them.
  std::vector<std::string> devices;
  bool brief = false;
  CLI::App* search = sub("search", "find devices: broadcast, or at each ADDRESS");
  search->add_option("address", devices, "IPv4 or MAC address (default: a broadcast search)");
  search->add_flag("--brief", brief, "only what the search record holds, no queries");

  CLI::App* info = sub("info", "everything that can be read without a login");
  info->add_option("device", devices, "DEVICE...")->required();

  CLI::App* keys = sub("keys", "list the settings of get and set, with their types and allowed values");

  std::string device;
  std::vector<std::string> words;
  CLI::App* get = sub("get", "read settings");
  get->add_option("device", device, "DEVICE (several: separated by commas)")->required();
  get->add_option("key", words, "KEY...")->required();

  bool no_restart = false;
  CLI::App* set = sub("set", "validate, then write settings, save and restart");
  set->add_option("device", device, "DEVICE (several: separated by commas)")->required();
  set->add_option("setting", words, "KEY=VALUE...")->required();
  set->add_flag("--no-restart", no_restart, "write the settings without saving and restarting");

  std::string new_password_file;
  CLI::App* passwd = sub("passwd", "change the device password (new one from the terminal or a file)");
  passwd->add_option("device", device, "DEVICE (several: separated by commas)")->required();
  passwd->add_option("--new-password-file", new_password_file, "read the new password from FILE");
  passwd->add_flag("--no-restart", no_restart, "do not save and restart");

  CLI::App* restart = sub("restart", "restart devices");
  restart->add_option("device", devices, "DEVICE...")->required();
  CLI::App* factory = sub("factory-reset", "reset every setting to the factory default, save and restart");
  factory->add_option("device", devices, "DEVICE...")->required();
  CLI::App* erase = sub("erase", "erase the stored configuration (bank 0), save and restart");
  erase->add_option("device", devices, "DEVICE...")->required();

  std::string file;
  bool application = false, kernel = false, firmware = false;
  int32_t upg_timeout = 0;
  CLI::App* upgrade = sub("upgrade", "load an application, kernel or firmware image");
  upgrade->add_option("device", device, "DEVICE (several: separated by commas)")->required();
  upgrade->add_option("file", file, "FILE")->required();
  auto* app_flag = upgrade->add_flag("--application", application, "an application image (*.ap)");
  auto* kernel_flag = upgrade->add_flag("--kernel", kernel, "a kernel image (*.rom)");
  auto* firmware_flag = upgrade->add_flag("--firmware", firmware, "a firmware file (*.frm)");
  // These calls make the three flags mutually exclusive; giving none of them is refused later, in
  // the upgrade branch.
  app_flag->excludes(kernel_flag, firmware_flag);
  kernel_flag->excludes(firmware_flag);
  auto* upg_timeout_opt = upgrade->add_option("--upgrade-timeout", upg_timeout, "ms the device may take to store")
                              ->check(CLI::Range(1, 3600000));

  CLI::App* backup = sub("backup", "download the configuration into FILE");
  backup->add_option("device", device, "DEVICE")->required();
  backup->add_option("file", file, "FILE")->required();
  CLI::App* restore = sub("restore", "upload the configuration from FILE");
  restore->add_option("device", device, "DEVICE")->required();
  restore->add_option("file", file, "FILE")->required();
  CLI::App* log = sub("log", "download the device log (to FILE, or standard output)");
  log->add_option("device", device, "DEVICE")->required();
  log->add_option("file", file, "FILE");

  int32_t bank_number = 0;
  CLI::App* bank = sub("bank", "read, write or erase a configuration bank");
  bank->require_subcommand(1);
  // Each bank action takes DEVICE and N; FILE is required only for write.
  auto bank_sub = [&](const char* name, const char* help, bool needs_file) {
    CLI::App* s = bank->add_subcommand(name, help);
    s->fallthrough();
    s->add_option("device", device, "DEVICE")->required();
    s->add_option("bank", bank_number, "N, 0 to 255")->required()->check(CLI::Range(0, 255));
    auto* f = s->add_option("file", file, "FILE");
    if (needs_file) f->required();
    return s;
  };
  CLI::App* bank_read = bank_sub("read", "read a bank into FILE (or standard output, in hex)", false);
  CLI::App* bank_write = bank_sub("write", "write FILE (at most 32768 bytes) into a bank", true);
  CLI::App* bank_erase = bank_sub("erase", "erase a bank", false);

  int32_t listen_port = 4802;
  std::string listen_address = "0.0.0.0";
  int64_t listen_count = 0;
  CLI::App* listen = sub("listen", "print IP location reports as they arrive, until interrupted");
  listen->add_option("port", listen_port, "UDP port (default 4802)")->check(CLI::Range(0, 65535));
  listen->add_option("--address", listen_address, "local address to listen on (default every one)");
  listen->add_option("--count", listen_count, "stop after N reports")->check(CLI::Range(int64_t{1}, INT64_MAX));

  // Help and version requests come as exceptions; app.exit prints them and returns their status.
  // Any other parse error exits 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tarnix: %s\nRun 'tarnix --help' for usage.\n", ParseFailure(app, e).c_str());
    return kUsage;
  }
  // An option pointer converts to true only when the option was given on the command line.
  if (*timeout_opt) options.timeout_ms = timeout;
  if (*retries_opt) options.retries = retries;
  // Installed after parsing and before any device work.
  InstallInterruptHandler();

  std::string why;
  std::vector<DeviceArg> targets;
  auto devices_or_usage = [&](const std::vector<std::string>& texts) { return ParseDevices(texts, &targets, &why); };
  // Reads --password-file, or else TARNIX_PASSWORD, into the shared login password. It never
  // prompts: that happens later, in Login, only for a device that needs a password.
  auto login_password = [&] {
    return LoadLoginPassword(*password_opt ? std::optional<std::string>(password_file) : std::nullopt, &why);
  };

  // Lists the key catalogue without contacting any device.
  if (keys->parsed()) {
    for (const KeyDef& k : Keys()) {
      if (options.json) {
        std::printf("%s\n", Json({{"key", k.name}, {"type", k.type}, {"allowed", k.allowed}}).dump().c_str());
      } else {
        std::printf("%-18s %-10s %s\n", k.name, k.type, k.allowed);
      }
    }
    return 0;
  }

  if (listen->parsed()) {
    auto address = ParseIpv4(listen_address);
    if (!address) return Usage("--address " + listen_address + ": not an IPv4 address");
    return Listen(options.json, *address, listen_port, listen_count);
  }

  if (search->parsed()) {
    // With no address given, search runs as `all`, a broadcast search.
    if (devices.empty()) {
      targets.push_back(*ParseDevice("all"));
    } else if (!devices_or_usage(devices)) {
      return Usage(why);
    }
    if (!options.json) std::fputs(SearchHeader(brief).c_str(), stdout);
    // The last argument, true, means a broadcast that finds no device is not a failure.
    return RunOnDevices(
        options, targets, [&](Device& d, Outcome& out) { SearchRow(d, out, brief); }, true);
  }

  if (info->parsed()) {
    if (!devices_or_usage(devices)) return Usage(why);
    return RunOnDevices(options, targets, Info);
  }

  if (get->parsed()) {
    // {device} is one word, which may still hold a comma-separated list of devices.
    if (!devices_or_usage({device})) return Usage(why);
    std::vector<KeyRef> refs;
    // Keys are parsed before any device is contacted, so an unknown key exits 2 with nothing sent.
    if (!ParseEach(words, ParseKey, &refs, &why)) return Usage(why);
    return RunOnDevices(options, targets, [&](Device& d, Outcome& out) { GetKeys(d, out, refs); });
  }

  if (set->parsed()) {
    if (!devices_or_usage({device})) return Usage(why);
    std::vector<Setting> settings;
    if (!ParseEach(words, ParseSetting, &settings, &why)) return Usage(why);
    // The password is loaded only after devices and settings are valid, so a usage error never
    // waits on a password file or a prompt.
    if (!login_password()) return Usage(why);
    return RunOnDevices(options, targets, [&](Device& d, Outcome& out) { SetKeys(d, out, settings, !no_restart); });
  }

  if (passwd->parsed()) {
    if (!devices_or_usage({device})) return Usage(why);
    if (!login_password()) return Usage(why);
    // The new password is read once, before any device work, and is shared by every device in the
    // run.
    auto fresh = NewPassword(new_password_file.empty() ? std::nullopt : std::optional<std::string>(new_password_file),
                             &why);
    if (!fresh) return Usage(why);
    return RunOnDevices(options, targets,
                        [&](Device& d, Outcome& out) { ChangePassword(d, out, *fresh, !no_restart); });
  }

  // Handles restart, factory-reset and erase in one loop; only the parsed command reaches the
  // body, which always returns.
  for (auto [command, action, verb] :
       {std::tuple{restart, Action::kRestart, "Restart"}, std::tuple{factory, Action::kFactoryReset, "Factory-reset"},
        std::tuple{erase, Action::kErase, "Erase the configuration of"}}) {
    if (!command->parsed()) continue;
    if (!devices_or_usage(devices)) return Usage(why);
    if (!login_password()) return Usage(why);
    if (action != Action::kRestart) {
      if (int refused = ConfirmOrRefuse(yes, std::string(verb) + " " + Joined(devices) + "?")) return refused;
    }
    // The init-capture copies the structured binding into the lambda.
    return RunOnDevices(options, targets, [action = action](Device& d, Outcome& out) { RunAction(d, out, action); });
  }

  if (upgrade->parsed()) {
    if (!application && !kernel && !firmware) return Usage("upgrade: give --application, --kernel or --firmware");
    if (!devices_or_usage({device})) return Usage(why);
    // The upgrade file is only checked here (data is null); the file name, not its contents, goes
    // to Upgrade.
    if (!ReadInputFile(file, UINT32_MAX, nullptr, &why)) return Usage(why);
    if (!login_password()) return Usage(why);
    const Image image = application ? Image::kApplication : kernel ? Image::kKernel : Image::kFirmware;
    const std::optional<int32_t> limit = *upg_timeout_opt ? std::optional<int32_t>(upg_timeout) : std::nullopt;
    // Bars of several devices would overwrite each other.
    const bool bar = targets.size() == 1 && targets[0].kind != DeviceArg::kAll;
    return RunOnDevices(options, targets,
                        [&](Device& d, Outcome& out) { Upgrade(d, out, image, file, limit, bar); });
  }

  if (backup->parsed() || restore->parsed() || log->parsed() || bank->parsed()) {
    // Backup, restore, log and bank work on exactly one device.
    if (!devices_or_usage({device}) || !SingleDevice(targets, &why)) return Usage(why);
    std::vector<uint8_t> data;
    const bool writes_device = restore->parsed() || bank_write->parsed() || bank_erase->parsed();
    // Restore reads the whole file up front, up to INT32_MAX bytes, so an unreadable or empty file
    // exits 2 before login.
    if (restore->parsed() && !ReadInputFile(file, INT32_MAX, &data, &why)) return Usage(why);
    if (restore->parsed() && data.empty()) return Usage(file + ": empty");
    // A bank write is limited to the size of the bank's data field.
    if (bank_write->parsed() && !ReadInputFile(file, sizeof(APCONFIGBANKINFO::data), &data, &why)) return Usage(why);
    // Without FILE, log and bank read write to standard output, so there is no target to check.
    const bool writes_file = (backup->parsed() || log->parsed() || bank_read->parsed()) && !file.empty();
    if (writes_file && !WritableTarget(file, &why)) return Usage(why);
    if (!login_password()) return Usage(why);
    if (writes_device) {
      // Picks the question by command: restore, bank write, and otherwise bank erase, the only
      // remaining device-writing case.
      const std::string what = restore->parsed()     ? "Overwrite the configuration of " + device + "?"
                               : bank_write->parsed() ? "Overwrite bank " + std::to_string(bank_number) + " of " + device + "?"
                                                      : "Erase bank " + std::to_string(bank_number) + " of " + device + "?";
      if (int refused = ConfirmOrRefuse(yes, what)) return refused;
    }
    Operation op;
    // The lambdas capture main's locals by reference; that is sound because RunOnDevices returns
    // before they go out of scope.
    if (backup->parsed()) op = [&](Device& d, Outcome& out) { Backup(d, out, file); };
    if (restore->parsed()) op = [&](Device& d, Outcome& out) { Restore(d, out, data); };
    if (log->parsed()) op = [&](Device& d, Outcome& out) { Log(d, out, file); };
    if (bank->parsed()) {
      const BankOp which = bank_read->parsed() ? BankOp::kRead : bank_write->parsed() ? BankOp::kWrite : BankOp::kErase;
      // which is a local of this block, so it is copied; file, data and bank_number stay
      // references to main's variables.
      op = [&, which](Device& d, Outcome& out) { Bank(d, out, which, bank_number, file, data); };
    }
    return RunOnDevices(options, targets, op);
  }
  // Reached only when none of the branches above matched the parsed subcommand.
  return Usage("no subcommand");
}
