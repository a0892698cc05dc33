/*
 * Carries out the per-device commands of the command line: search rows, the full info report, key
 * reads and writes, the password, restart and reset actions, image upgrades, configuration backup
 * and restore, the log, configuration banks, and a listener for location reports. Each command
 * fills one Outcome, with JSON in out.json and printed text in out.text, or a failure recorded
 * through Fail, FailText or FailBank. Read-only queries are chained through Steps, so the first
 * failure ends the rest. Commands that change the device open a logged-in channel with LoggedIn,
 * whose destructor logs out on every early return, and finish with an explicit Close whose result
 * counts. Upload progress reaches the library's callback through a per-thread view pointer.
 */
#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "secrets.h"

namespace tarnix_cli {
namespace {

// Interface 0 is asked for as 255 here as well.
constexpr int32_t kInterface0 = 255;
constexpr int32_t kSelector = 1;
// Velmora gives a firmware file this long to be stored.
constexpr int32_t kFirmwareUpgTimeoutMs = 85000;
// 1 MiB: the buffer size for a configuration download and for the first attempt at the log.
constexpr size_t kDownloadCapacity = 1 << 20;
// The log buffer may grow to the size the device reports, but not beyond 64 MiB.
constexpr size_t kMaxLog = 64u << 20;

std::string CText(const char* bytes, size_t size) { return std::string(bytes, strnlen(bytes, size)); }

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte buffer; vsnprintf cuts off anything beyond 511 characters.
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// Environment modes 0 and 1 have names and any other value prints as Unknown; the JSON also keeps
// the raw number.
std::string ModeText(int32_t env_mode) {
  switch (env_mode) {
    case 0:
      return "Running Mode";
    case 1:
      return "Development Mode";
    default:
      return "Unknown";
  }
}

std::string InterfaceTypeText(uint8_t type) { return type == 0 ? "RS232" : std::to_string(type); }

// Two lowercase hex digits per byte, with no separators.
std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += Format("%02x", bytes[i]);
  return s;
}

// Runs the queries of one outcome in turn; the first failure is recorded with its step and stops the rest.
class Steps {
 public:
  explicit Steps(Outcome& out) : out_(out) {}
  // `query` runs only while every earlier one succeeded, so a silent device costs one time-out, not one each.
  template <class Query>
  bool operator()(const char* step, Query&& query) {
    // Once a query has failed, later ones are skipped and return false, so only the first failure
    // is recorded.
    if (!ok_) return false;
    const int32_t result = query();
    if (result != DSC_OK) {
      out_.Fail(step, result);
      ok_ = false;
    }
    return ok_;
  }
  // Callers check this once after all their steps, before reading any of the output variables.
  bool ok() const { return ok_; }

 private:
  Outcome& out_;
  bool ok_ = true;
};

// The identity fields come from the search record and not from a query, so they cost no traffic;
// raw numbers sit beside their text forms.
void PutIdentity(const DSINFO& info, Json& j) {
  j["address"] = Dotted(info.device_ip);
  j["mac"] = MacText(info.mac);
  j["app_id"] = HexText(info.app_id);
  j["app_id_raw"] = info.app_id;
  j["model"] = Format("0x%04X", info.model);
  j["model_raw"] = info.model;
}

// Unlike the logout in LoggedIn's destructor, this one records its result, so a failing logout
// fails the command.
bool Logout(Device& d, Outcome& out) {
  const int32_t r = dsc_Logout(d.session);
  if (r != DSC_OK) out.Fail("logout", r);
  return r == DSC_OK;
}

// Closes the channel on every path that leaves a logged-in operation early.
class LoggedIn {
 public:
  explicit LoggedIn(Device& d) : d_(d) {}
  // Logs out without recording the result; this happens only when Open succeeded and Close was not
  // called.
  ~LoggedIn() {
    if (open_) dsc_Logout(d_.session);
  }
  LoggedIn(const LoggedIn&) = delete;
  LoggedIn& operator=(const LoggedIn&) = delete;
  // The login result is kept in open_, so a failed login leaves nothing to close.
  bool Open(Outcome& out) { return open_ = Login(d_, out); }
  bool Close(Outcome& out) {
    // Cleared before the call, so the destructor does not log out a second time even when this
    // logout fails.
    open_ = false;
    return Logout(d_, out);
  }

 private:
  Device& d_;
  bool open_ = false;
};

// Records a failure under "save and restart"; callers stop there, and LoggedIn still logs out.
bool SaveAndRestart(Device& d, Outcome& out) {
  const int32_t r = dsc_SaveAndRestart(d.session);
  if (r != DSC_OK) out.Fail("save and restart", r);
  return r == DSC_OK;
}

bool WriteFile(const std::string& path, const void* data, size_t size, Outcome& out, const char* step) {
  // Written beside the target and renamed, so a failed run leaves an earlier file whole.
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  FILE* f = std::fopen(temp.c_str(), "wb");
  // ok becomes false if fopen fails or fewer bytes are written; fclose still runs on any opened
  // file, and its failure also counts.
  bool ok = f != nullptr && std::fwrite(data, 1, size, f) == size;
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  // The temporary file replaces path only after a complete write and close.
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // On every failure the temporary file is removed, which leaves any earlier file at path
    // untouched.
    out.FailText(step, path + ": " + std::strerror(errno));
    std::remove(temp.c_str());
  }
  return ok;
}

}  // namespace

// The column widths match SearchRow's formats, so headers line up with rows. The brief form shows
// only search data, and the long form shows queried fields.
std::string SearchHeader(bool brief) {
  if (brief) return Format("%-15s  %-17s  %-10s  %-6s  %-15s  %-15s  %s\n", "ADDRESS", "MAC", "APP-ID", "MODEL",
                           "REPORTED", "LOCAL", "DIRECT");
  return Format("%-20s  %-15s  %-17s  %-20s  %-10s  %-8s  %-8s  %s\n", "NAME", "ADDRESS", "MAC", "APPLICATION",
                "APP-ID", "APP-VER", "KERNEL", "MODE");
}

// In brief mode only the search record is used and no query is sent. Otherwise five queries run
// through Steps, and if any fails, out keeps the identity JSON and the failure but gets no text
// row.
void SearchRow(Device& d, Outcome& out, bool brief) {
  const DSINFO& info = d.info;
  PutIdentity(info, out.json);
  if (brief) {
    out.json["reported_ip"] = Dotted(info.reported_ip);
    out.json["local_ip"] = Dotted(info.local_ip);
    out.json["direct"] = (info.flags & DSC_FLAG_DIRECT) != 0;
    out.text = Format("%-15s  %-17s  %-10s  0x%04X  %-15s  %-15s  %s\n", Dotted(info.device_ip).c_str(),
                      MacText(info.mac).c_str(), HexText(info.app_id).c_str(), info.model,
                      Dotted(info.reported_ip).c_str(), Dotted(info.local_ip).c_str(),
                      (info.flags & DSC_FLAG_DIRECT) ? "yes" : "no");
    return;
  }
  Steps step(out);
  IFCONFIGINFO iface{};
  int32_t got = 0, env = 0;
  char name[41] = {};
  KERNELINFO kernel{};
  APINFO app{};
  // Only the first interface entry is asked for, and its address fills the ip field.
  step("interface table", [&] { return dsc_GetIfConfig(d.session, 1, &got, &iface); });
  step("name", [&] { return dsc_GetName(d.session, name); });
  step("environment mode", [&] { return dsc_GetEnvironmentMode(d.session, &env); });
  step("kernel information", [&] { return dsc_GetKernelInfo(d.session, &kernel); });
  step("application information", [&] { return dsc_GetAPInfo(d.session, &app); });
  if (!step.ok()) return;
  const std::string app_name = CText(app.name, sizeof app.name);
  out.json["name"] = CText(name, sizeof name);
  out.json["ip"] = Dotted(iface.ip);
  out.json["app_name"] = app_name;
  out.json["app_version"] = VersionText(app.version);
  out.json["app_version_raw"] = app.version;
  out.json["kernel_version"] = VersionText(kernel.version);
  out.json["kernel_version_raw"] = kernel.version;
  out.json["mode"] = ModeText(env);
  out.json["environment_mode"] = env;
  out.text = Format("%-20s  %-15s  %-17s  %-20s  %-10s  %-8s  %-8s  %s\n", CText(name, sizeof name).c_str(),
                    Dotted(iface.ip).c_str(), MacText(info.mac).c_str(), app_name.c_str(),
                    HexText(info.app_id).c_str(), VersionText(app.version).c_str(),
                    VersionText(kernel.version).c_str(), ModeText(env).c_str());
}

// Runs every query first and builds output only when all of them succeeded, so a device that
// answers only in part never yields half a report. The tables use fixed arrays: 64 interfaces, 32
// routes, and 256 connections allocated on the heap.
void Info(Device& d, Outcome& out) {
  const int32_t s = d.session;
  Steps step(out);
  char name[41] = {}, server[41] = {};
  APINFO app{};
  KERNELINFO kernel{};
  int32_t env = 0, ip_mode = 0, tz_offset = 0, tz_index = 0, iface_count = 0, conn_count = 0, route_count = 0;
  uint32_t dns1 = 0, dns2 = 0;
  SYSTEMTIME clock{};
  SNMPINFO snmp{};
  ALERTINFO alert{};
  MAILALERTINFO mail{};
  IFCONFIGINFO ifaces[64];
  auto conns = std::make_unique<NETSTATINFO[]>(256);
  ROUTINGINFO routes[32];
  step("name", [&] { return dsc_GetName(s, name); });
  step("application information", [&] { return dsc_GetAPInfo(s, &app); });
  step("kernel information", [&] { return dsc_GetKernelInfo(s, &kernel); });
  step("environment mode", [&] { return dsc_GetEnvironmentMode(s, &env); });
  step("interface table", [&] { return dsc_GetIfConfig(s, 64, &iface_count, ifaces); });
  step("ip mode", [&] { return dsc_GetIPConfig(s, kInterface0, &ip_mode); });
  step("dns", [&] { return dsc_GetDNS(s, kInterface0, &dns1, &dns2); });
  step("time", [&] { return dsc_GetWinTime(s, &clock); });
  step("time zone", [&] { return dsc_GetTimeZone(s, &tz_offset, &tz_index); });
  step("time server", [&] { return dsc_GetTimeServer(s, server); });
  step("snmp", [&] { return dsc_GetSNMP(s, &snmp); });
  step("alert", [&] { return dsc_GetAlert(s, &alert); });
  step("mail alert", [&] { return dsc_GetMailAlert(s, &mail); });

  // Port 0 asks for every port; the library clears the line settings of each port the device reports, so the
  // count is where the marked elements begin.
  SERIALIOCTLINFO lines[DSC_MAX_PORTS];
  // Every byte starts as 0xff. Ports that the library fills have zero6 cleared, and the remaining
  // elements keep 0xff there.
  for (SERIALIOCTLINFO& l : lines) std::memset(&l, 0xff, sizeof l);
  uint8_t types[DSC_MAX_PORTS] = {};
  int32_t modes[DSC_MAX_PORTS] = {};
  DATAPACKINGINFO packing[DSC_MAX_PORTS] = {};
  uint16_t inactivity[DSC_MAX_PORTS] = {};
  char port_names[DSC_MAX_PORTS][16] = {};
  _TCPSVRINFO servers[DSC_MAX_PORTS] = {};
  UDPMODEINFO udp[DSC_MAX_PORTS] = {};
  step("serial line settings", [&] { return dsc_GetSerialIOCtl(s, 0, kSelector, lines); });
  step("serial interface", [&] { return dsc_GetSerialInterface(s, 0, kSelector, types); });
  step("operation mode", [&] { return dsc_GetOpMode(s, 0, modes); });
  step("data packing", [&] { return dsc_GetDataPacking(s, 0, packing); });
  step("inactivity time", [&] { return dsc_GetInactivityTime(s, 0, inactivity); });
  step("port name", [&] { return dsc_GetSerialPortName(s, 0, &port_names[0][0]); });
  step("tcp server mode", [&] { return dsc_GetTCPServerMode(s, 0, servers); });
  step("udp mode", [&] { return dsc_GetUDPMode(s, 0, udp); });
  step("connection table", [&] { return dsc_GetNetstat_ex(s, 256, &conn_count, conns.get()); });
  step("routing table", [&] { return dsc_GetRouting(s, &route_count, routes); });
  int ports_found = 0;
  while (ports_found < DSC_MAX_PORTS && lines[ports_found].zero6[0] == 0 && lines[ports_found].zero6[1] == 0) {
    ++ports_found;
  }
  // The TCP client mode is asked port by port.
  TCPCLIENTMODEINFO clients[DSC_MAX_PORTS] = {};
  // One query per found port, with ports numbered from 1; Steps skips them all after an earlier
  // failure.
  for (int i = 0; i < ports_found; ++i) {
    step("tcp client mode", [&] { return dsc_GetTCPClientMode(s, i + 1, &clients[i]); });
  }
  // Only now are the results read; after a failure, out holds just the recorded step.
  if (!step.ok()) return;

  Json& j = out.json;
  PutIdentity(d.info, j);
  std::string& t = out.text;
  t = Format("%s  MAC %s  application ID %s  model 0x%04X\n", Dotted(d.info.device_ip).c_str(),
             MacText(d.info.mac).c_str(), HexText(d.info.app_id).c_str(), d.info.model);
  const std::string app_name = CText(app.name, sizeof app.name);
  j["name"] = CText(name, sizeof name);
  j["application"] = {{"name", app_name}, {"version", VersionText(app.version)}, {"version_raw", app.version}};
  // Only the kernel's password flag is shown; the password itself is never asked for.
  const bool has_password = (kernel.flags & DSC_KERNEL_FLAG_PASSWORD) != 0;
  j["kernel"] = {{"version", VersionText(kernel.version)}, {"version_raw", kernel.version},
                 {"password", has_password}};
  j["mode"] = ModeText(env);
  j["environment_mode"] = env;
  t += Format("  Name:            %s\n", CText(name, sizeof name).c_str());
  t += Format("  Application:     %s %s\n", app_name.c_str(), VersionText(app.version).c_str());
  t += Format("  Kernel:          %s, password %s\n", VersionText(kernel.version).c_str(), has_password ? "set" : "not set");
  t += Format("  Operation mode:  %s\n", ModeText(env).c_str());

  // The network section takes the first interface entry, while the ip mode and DNS come from their
  // own queries for interface 0.
  const IFCONFIGINFO& if0 = ifaces[0];
  j["network"] = {{"address", Dotted(if0.ip)}, {"netmask", Dotted(if0.netmask)}, {"gateway", Dotted(if0.gateway)},
                  {"ip_mode", ip_mode},     {"dns", {Dotted(dns1), Dotted(dns2)}}};
  t += "Network\n";
  t += Format("  Address:         %s\n  Netmask:         %s\n  Gateway:         %s\n", Dotted(if0.ip).c_str(),
              Dotted(if0.netmask).c_str(), Dotted(if0.gateway).c_str());
  t += Format("  IP mode:         %d%s\n", ip_mode, ip_mode == 0 ? " (static)" : "");
  t += Format("  DNS:             %s, %s\n", Dotted(dns1).c_str(), Dotted(dns2).c_str());

  // The device clock is shown as read, without applying the time zone.
  const std::string when = Format("%04u-%02u-%02uT%02u:%02u:%02u", clock.wYear, clock.wMonth, clock.wDay, clock.wHour,
                                  clock.wMinute, clock.wSecond);
  j["time"] = {{"clock", when},
               {"timezone_index", tz_index},
               {"timezone_offset", tz_offset},
               {"timezone", TimezoneName(tz_offset)},
               {"server", CText(server, sizeof server)}};
  t += "Time\n";
  t += Format("  Clock:           %s\n  Time zone:       %d (%s)\n  Time server:     %s\n", when.c_str(), tz_index,
              TimezoneName(tz_offset).c_str(), CText(server, sizeof server).c_str());

  // The SNMP texts are collected once and reused for both the JSON and the text line.
  Json texts = Json::array();
  for (const auto& text : snmp.text) texts.push_back(CText(text, sizeof text));
  j["snmp"] = {{"setting", snmp.setting}, {"texts", texts}};
  j["alert"] = {alert.values[0], alert.values[1], alert.values[2]};
  j["mail_alert"] = {{"server", CText(mail.text, sizeof mail.text)}, {"value", mail.value40}};
  t += Format("SNMP:              setting %u; %s | %s | %s | %s\n", snmp.setting, texts[0].get<std::string>().c_str(),
              texts[1].get<std::string>().c_str(), texts[2].get<std::string>().c_str(),
              texts[3].get<std::string>().c_str());
  t += Format("Alerts:            %u %u %u; mail server %s, %u\n", alert.values[0], alert.values[1], alert.values[2],
              CText(mail.text, sizeof mail.text).c_str(), mail.value40);

  Json ports = Json::array();
  t += "Serial ports\n";
  // Only the ports found above are listed, each shown as port i + 1.
  for (int i = 0; i < ports_found; ++i) {
    const SERIALIOCTLINFO& l = lines[i];
    const std::string pname = CText(port_names[i], sizeof port_names[i]);
    const TCPCLIENTMODEINFO& c = clients[i];
    Json client_texts = Json::array();
    for (const auto& text : c.texts) client_texts.push_back(CText(text, sizeof text));
    ports.push_back({{"port", i + 1},
                     {"name", pname},
                     {"baud", l.rate},
                     {"parity", ParityText(l.format)},
                     {"data_bits", DataBits(l.format)},
                     {"stop_bits", StopBits(l.format)},
                     {"format_raw", l.format},
                     {"option", l.option},
                     {"interface", InterfaceTypeText(types[i])},
                     {"interface_raw", types[i]},
                     {"mode", modes[i]},
                     {"packing", {{"settings", {packing[i].settings[0], packing[i].settings[1], packing[i].settings[2]}},
                                  {"value", packing[i].value4}}},
                     {"inactivity", inactivity[i]},
                     {"tcp_server", {{"value0", servers[i].value0}, {"value2", servers[i].value2},
                                     {"setting", servers[i].setting4}}},
                     {"tcp_client", {{"texts", client_texts},
                                     {"values", {c.values[0], c.values[1], c.values[2], c.values[3]}},
                                     {"setting", c.setting168}}},
                     {"udp", {{"block", Hex(udp[i].block, sizeof udp[i].block)}, {"value", udp[i].value48}}}});
    const std::string parity = ParityText(l.format);
    // Builds the compact line notation, such as 8N1; an unknown parity shows as '?'.
    const char parity_letter = parity == "none" ? 'N' : parity == "odd" ? 'O' : parity == "even" ? 'E' : '?';
    t += Format("  Port %d \"%s\": %u %d%c%d %s, operation mode %d, packing %u %u %u/%u, inactivity %u, TCP server "
                "%u %u %u, TCP client \"%s\" %u, UDP %u\n",
                i + 1, pname.c_str(), l.rate, DataBits(l.format), parity_letter, StopBits(l.format),
                InterfaceTypeText(types[i]).c_str(), modes[i], packing[i].settings[0], packing[i].settings[1],
                packing[i].settings[2], packing[i].value4, inactivity[i], servers[i].value0, servers[i].value2,
                servers[i].setting4, client_texts[0].get<std::string>().c_str(), c.values[0], udp[i].value48);
  }
  j["ports"] = ports;

  Json ifs = Json::array();
  t += "Interfaces\n";
  // Interfaces, connections and routes are listed using the counts the device returned.
  for (int i = 0; i < iface_count; ++i) {
    const IFCONFIGINFO& f = ifaces[i];
    ifs.push_back({{"number", f.number}, {"value2", f.value2}, {"address", Dotted(f.ip)},
                   {"netmask", Dotted(f.netmask)}, {"gateway", Dotted(f.gateway)}});
    t += Format("  %u: %s netmask %s gateway %s\n", f.number, Dotted(f.ip).c_str(), Dotted(f.netmask).c_str(),
                Dotted(f.gateway).c_str());
  }
  j["interfaces"] = ifs;

  Json cs = Json::array();
  t += Format("Connections (%d)\n", conn_count);
  for (int i = 0; i < conn_count; ++i) {
    const NETSTATINFO& c = conns[i];
    cs.push_back({c.value0, c.value4, c.value8, c.value10, c.byte12, c.byte13, c.byte14});
    t += Format("  %s %s %u %u %u %u %u\n", Dotted(c.value0).c_str(), Dotted(c.value4).c_str(), c.value8, c.value10,
                c.byte12, c.byte13, c.byte14);
  }
  j["connections"] = cs;

  Json rs = Json::array();
  t += Format("Routes (%d)\n", route_count);
  for (int i = 0; i < route_count; ++i) {
    // Each route record is shown as the raw hex of its data bytes.
    rs.push_back(Hex(routes[i].data, sizeof routes[i].data));
    t += "  " + rs.back().get<std::string>() + "\n";
  }
  j["routes"] = rs;
}

// Reads the keys in the given order and stops at the first failure; keys already read stay in out.
void GetKeys(Device& d, Outcome& out, const std::vector<KeyRef>& keys) {
  // Starting with an empty object means the JSON always carries "settings", even when the first
  // read fails.
  out.json["settings"] = Json::object();
  for (const KeyRef& k : keys) {
    if (!ReadKey(d, k, out)) return;
  }
}

// Logs in, writes, optionally saves and restarts, then logs out. The success JSON and text are set
// only after the logout succeeds, so after any failure out carries only the failure.
void SetKeys(Device& d, Outcome& out, const std::vector<Setting>& settings, bool restart) {
  LoggedIn session(d);
  if (!session.Open(out) || !WriteSettings(d, settings, out)) return;
  if (restart && !SaveAndRestart(d, out)) return;
  if (!session.Close(out)) return;
  out.json["restarted"] = restart;
  out.text = Format("%s: %zu setting(s) written%s\n", out.label.c_str(), settings.size(),
                    restart ? ", saved and restarting" : "");
}

// The password is sent only after a successful login; the success text is set only once the logout
// has succeeded.
void ChangePassword(Device& d, Outcome& out, const std::string& password, bool restart) {
  LoggedIn session(d);
  if (!session.Open(out)) return;
  const int32_t r = dsc_SetPassword(d.session, password.c_str());
  if (r != DSC_OK) {
    out.Fail("set password", r);
    return;
  }
  if (restart && !SaveAndRestart(d, out)) return;
  if (!session.Close(out)) return;
  out.json["restarted"] = restart;
  out.text = out.label + ": password changed" + (restart ? ", saved and restarting\n" : "\n");
}

// Any failing step records its failure and returns, and LoggedIn then logs out. Factory reset and
// erase are followed by save and restart; a plain restart is not.
void RunAction(Device& d, Outcome& out, Action action) {
  LoggedIn session(d);
  if (!session.Open(out)) return;
  int32_t r = DSC_OK;
  const char* done = "";
  switch (action) {
    case Action::kRestart:
      if ((r = dsc_Restart(d.session)) != DSC_OK) return out.Fail("restart", r);
      done = "restarting";
      break;
    case Action::kFactoryReset:
      if ((r = dsc_SetToFactoryDefault(d.session)) != DSC_OK) return out.Fail("factory default", r);
      if (!SaveAndRestart(d, out)) return;
      done = "factory settings saved, restarting";
      break;
    case Action::kErase:
      // As Velmora erases: configuration bank 0, then save and restart.
      if ((r = dsc_Erase_APConfig_Bank(d.session, 0)) != DSC_OK) return out.Fail("erase bank 0", r);
      if (!SaveAndRestart(d, out)) return;
      done = "configuration erased, restarting";
      break;
  }
  if (!session.Close(out)) return;
  out.text = out.label + ": " + done + "\n";
}

namespace {

// What an upload shows while it runs: a bar on a terminal, else a line per tenth.
struct ProgressView {
  std::string label;
  bool terminal = false;
  // The last stage and percentage printed. -1 means nothing has been shown yet, which also tells
  // Upgrade whether a closing line break is needed.
  int stage = -1;
  int shown = -1;
  // Counts spinner frames while storing.
  unsigned turns = 0;
};
// The progress callback gets no view argument, so Upgrade sets this pointer for the calling
// thread; uploads running on different threads each see their own view.
thread_local ProgressView* t_view = nullptr;

// Returns 0 once g_interrupted is set, and 1 otherwise. Stages other than 20 and 40 draw nothing;
// stage 40 is shown as storing and stage 20 as sending.
int32_t DSC_CALL UploadProgress(uint32_t, int32_t stage, int32_t percent, int32_t) {
  if (g_interrupted) return 0;
  ProgressView* v = t_view;
  if (v == nullptr || (stage != 20 && stage != 40)) return 1;
  // The percentage is clamped to 0 to 100, which keeps the bar within 30 characters.
  percent = std::max(0, std::min(percent, 100));
  const bool storing = stage == 40;
  if (v->terminal) {
    // While the device stores, the percentage is only the share of the time allowed: a spinner says it is busy.
    static constexpr char kSpin[] = "|/-\\";
    // While sending, the bar is redrawn only when the stage or percentage changes; while storing,
    // every call turns the spinner.
    if (!storing && stage == v->stage && percent == v->shown) return 1;
    if (storing) {
      std::fprintf(stderr, "\r%s: storing %c (%3d%% of the time allowed)    ", v->label.c_str(), kSpin[v->turns++ % 4],
                   percent);
    } else {
      // percent * 30 / 100 marks are drawn, so 50% draws 15.
      std::fprintf(stderr, "\r%s: sending [%-30s] %3d%%", v->label.c_str(), std::string(percent * 30 / 100, '#').c_str(),
                   percent);
    }
  } else {
    // Without a terminal, a line is printed only on a change of stage or when the percentage
    // enters a new tenth: 0, 10, 20 and so on.
    if (stage == v->stage && percent / 10 == v->shown / 10) return 1;
    std::fprintf(stderr, "%s: upgrade: %s %d%%\n", v->label.c_str(), storing ? "storing" : "sending", percent);
  }
  std::fflush(stderr);
  v->stage = stage;
  v->shown = percent;
  return 1;
}

}  // namespace

// Logs in, sets the upgrade time-out, and installs the progress callback only around the upload,
// restoring ProceedUnlessInterrupted afterwards whatever the result. A time-out from the caller
// wins; a firmware image without one gets kFirmwareUpgTimeoutMs, and other images keep the
// library's setting.
void Upgrade(Device& d, Outcome& out, Image image, const std::string& path, std::optional<int32_t> upg_timeout,
             bool bar) {
  LoggedIn session(d);
  if (!session.Open(out)) return;
  if (upg_timeout) {
    dsc_LibSetUpgTimeout(d.session, *upg_timeout);
  } else if (image == Image::kFirmware) {
    dsc_LibSetUpgTimeout(d.session, kFirmwareUpgTimeoutMs);
  }
  // The bar is drawn only when it was asked for and stderr is a terminal; otherwise progress
  // prints one line per tenth.
  ProgressView view{out.label, bar && ::isatty(STDERR_FILENO) == 1};
  // t_view points at a local variable, so it is cleared again before the function can return.
  t_view = &view;
  dsc_LibSetProc(d.session, UploadProgress, 0);
  int32_t r = image == Image::kApplication ? dsc_UpgradeAP(d.session, path.c_str())
              : image == Image::kKernel    ? dsc_UpgradeKernel(d.session, path.c_str())
                                           : dsc_UpgradeAPKernel(d.session, path.c_str());
  dsc_LibSetProc(d.session, ProceedUnlessInterrupted, 0);
  t_view = nullptr;
  // Ends the bar's line so that later output starts on a fresh line.
  if (view.terminal && view.stage >= 0) std::fputs("\n", stderr);
  if (r != DSC_OK) return out.Fail("upgrade", r);
  // Velmora starts the new application at once.
  if (image == Image::kApplication && (r = dsc_RunOrStopUserAp(d.session, 1)) != DSC_OK) {
    return out.Fail("start application", r);
  }
  if (!session.Close(out)) return;
  const char* kind = image == Image::kApplication ? "application" : image == Image::kKernel ? "kernel" : "firmware";
  out.json["image"] = kind;
  out.json["file"] = path;
  out.text = out.label + ": " + kind + " image stored\n";
}

// Fails when the configuration fills the whole 1 MiB buffer or when the two downloads differ. The
// file is written only after a successful logout.
void Backup(Device& d, Outcome& out, const std::string& path) {
  LoggedIn session(d);
  if (!session.Open(out)) return;
  // The download does not say how long the configuration is: two downloads into buffers filled differently agree
  // exactly on the bytes that came.
  std::vector<uint8_t> a(kDownloadCapacity, 0x00), b(kDownloadCapacity, 0xff);
  int32_t r = dsc_RecvAPConfig(d.session, a.data(), static_cast<uint32_t>(a.size()));
  if (r == DSC_OK) r = dsc_RecvAPConfig(d.session, b.data(), static_cast<uint32_t>(b.size()));
  if (r != DSC_OK) return out.Fail("download configuration", r);
  size_t size = a.size();
  while (size > 0 && a[size - 1] != b[size - 1]) --size;
  // No differing tail means the whole buffer was filled, so the configuration may be longer than
  // the buffer.
  if (size == a.size()) return out.FailText("download configuration", "larger than 1 MiB");
  if (std::memcmp(a.data(), b.data(), size) != 0) {
    return out.FailText("download configuration", "the configuration changed between two downloads");
  }
  if (!session.Close(out)) return;
  if (!WriteFile(path, a.data(), size, out, "write")) return;
  out.json["file"] = path;
  out.json["bytes"] = size;
  out.text = Format("%s: %zu bytes of configuration written to %s\n", out.label.c_str(), size, path.c_str());
}

// Uploads the bytes as given; their content is not checked here.
void Restore(Device& d, Outcome& out, const std::vector<uint8_t>& data) {
  LoggedIn session(d);
  if (!session.Open(out)) return;
  const int32_t r = dsc_UpgradeAPConfig(d.session, data.data(), static_cast<int32_t>(data.size()));
  if (r != DSC_OK) return out.Fail("upload configuration", r);
  if (!session.Close(out)) return;
  out.json["bytes"] = data.size();
  out.text = Format("%s: %zu bytes of configuration uploaded\n", out.label.c_str(), data.size());
}

// The first download into 1 MiB also reports the total size. A larger log is fetched again into a
// buffer of that size, up to kMaxLog. The buffer is then cut to total, or kept at its own size if
// total grew again.
void Log(Device& d, Outcome& out, const std::string& path) {
  LoggedIn session(d);
  if (!session.Open(out)) return;
  std::vector<char> buffer(kDownloadCapacity);
  uint32_t total = 0;
  int32_t r = dsc_RecvLog(d.session, buffer.data(), static_cast<uint32_t>(buffer.size()), &total);
  if (r == DSC_OK && total > buffer.size()) {
    if (total > kMaxLog) return out.FailText("download log", "larger than 64 MiB");
    buffer.resize(total);
    r = dsc_RecvLog(d.session, buffer.data(), static_cast<uint32_t>(buffer.size()), &total);
  }
  if (r != DSC_OK) return out.Fail("download log", r);
  buffer.resize(std::min<size_t>(total, buffer.size()));
  if (!session.Close(out)) return;
  out.json["bytes"] = buffer.size();
  if (!path.empty()) {
    if (!WriteFile(path, buffer.data(), buffer.size(), out, "write")) return;
    out.json["file"] = path;
    out.text = Format("%s: %zu bytes of log written to %s\n", out.label.c_str(), buffer.size(), path.c_str());
    return;
  }
  out.json["log"] = std::string(buffer.begin(), buffer.end());
  out.text.assign(buffer.begin(), buffer.end());
  // Text output always ends with a newline, and an empty log prints nothing.
  if (!out.text.empty() && out.text.back() != '\n') out.text += '\n';
}

// Erase, write and read of one configuration bank share a single login. Write and read compare
// against DSC_BANK_OK and report through FailBank; erase compares against DSC_OK.
void Bank(Device& d, Outcome& out, BankOp op, int32_t bank, const std::string& path,
          const std::vector<uint8_t>& data) {
  LoggedIn session(d);
  if (!session.Open(out)) return;
  out.json["bank"] = bank;
  if (op == BankOp::kErase) {
    const int32_t r = dsc_Erase_APConfig_Bank(d.session, bank);
    if (r != DSC_OK) return out.Fail("erase bank", r);
    if (!session.Close(out)) return;
    out.text = Format("%s: bank %d erased\n", out.label.c_str(), bank);
    return;
  }
  if (op == BankOp::kWrite) {
    const int32_t r = dsc_UpgradeAPConfigBank(d.session, bank, data.data(), static_cast<uint32_t>(data.size()));
    if (r != DSC_BANK_OK) return out.FailBank("write bank", r);
    if (!session.Close(out)) return;
    out.json["bytes"] = data.size();
    out.text = Format("%s: %zu bytes written to bank %d\n", out.label.c_str(), data.size(), bank);
    return;
  }
  auto read = std::make_unique<APCONFIGBANKINFO>();
  const int32_t r = dsc_RecvAPConfig_Bank(d.session, static_cast<uint32_t>(bank), 0, sizeof read->data, read.get());
  if (r != DSC_BANK_OK) return out.FailBank("read bank", r);
  if (!session.Close(out)) return;
  // The size the device reports is capped at the data area, so a larger claim cannot reach past
  // it.
  const size_t size = std::min<size_t>(read->size, sizeof read->data);
  out.json["bytes"] = size;
  if (!path.empty()) {
    if (!WriteFile(path, read->data, size, out, "write")) return;
    out.json["file"] = path;
    out.text = Format("%s: %zu bytes of bank %d written to %s\n", out.label.c_str(), size, bank, path.c_str());
    return;
  }
  out.json["data"] = Hex(read->data, size);
  out.text = Hex(read->data, size) + "\n";
}

// Opens a report socket and prints each report as a JSON line or a text line until interrupted or,
// when count is positive, until count reports have arrived. Results other than DSC_OK and
// DSC_EFAIL are printed and set the exit status to 1, but listening continues.
int Listen(bool json, uint32_t address, int32_t port, int64_t count) {
  int32_t sock = -1;
  int32_t r = dsc_IPLocationStart(&sock, address, port);
  if (r != DSC_OK) {
    std::fprintf(stderr, "listen: port %d: %s (%d)\n", port, ResultText(r), r);
    return 1;
  }
  int64_t got = 0;
  int status = 0;
  while (!g_interrupted && (count <= 0 || got < count)) {
    IPLOCATIONPOLLINFO rec{};
    r = dsc_IPLocationPoll(sock, &rec);
    if (r == DSC_EFAIL) {
      // Nothing waiting, or a datagram that is no report.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (r != DSC_OK) {
      std::fprintf(stderr, "listen: %s (%d)\n", ResultText(r), r);
      status = 1;
      continue;
    }
    ++got;
    uint32_t ip = 0, channel_ip = 0, app = 0, kver = 0;
    uint16_t udp_port = 0, channel_port = 0, model = 0;
    // Each field is copied byte by byte into an integer in its received byte order, with no swap.
    std::memcpy(&ip, rec.item9, 4);
    std::memcpy(&udp_port, rec.item2, 2);
    std::memcpy(&channel_ip, rec.item3, 4);
    std::memcpy(&channel_port, rec.item3 + 4, 2);
    std::memcpy(&app, rec.item4, 4);
    std::memcpy(&kver, rec.item5, 4);
    std::memcpy(&model, rec.item6, 2);
    const std::string name = CText(rec.text, sizeof rec.text);
    if (json) {
      Json j = {{"name", name},
                {"address", Dotted(ip)},
                {"port", udp_port},
                {"channel", Dotted(channel_ip) + ":" + std::to_string(channel_port)},
                {"app_id", HexText(app)},
                {"app_id_raw", app},
                {"kernel_version", VersionText(kver)},
                {"kernel_version_raw", kver},
                {"model", Format("0x%04X", model)},
                {"model_raw", model}};
      // With error_handler_t::replace, invalid UTF-8 in a device name becomes the replacement
      // character instead of throwing.
      std::printf("%s\n", j.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    } else {
      std::printf("%s  %s:%u  channel %s:%u  application ID %s  kernel %s  model 0x%04X\n", name.c_str(),
                  Dotted(ip).c_str(), udp_port, Dotted(channel_ip).c_str(), channel_port, HexText(app).c_str(),
                  VersionText(kver).c_str(), model);
    }
    // Flushing after each report lets a reader on a pipe see it at once.
    std::fflush(stdout);
  }
  // Reached on every exit from the loop, so the socket is always closed.
  dsc_IPLocationEnd(sock);
  return status;
}

}  // namespace tarnix_cli
