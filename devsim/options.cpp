/*
 * Turns command-line arguments and configuration files into an Options value holding a list of
 * simulated devices. Each device is described by comma-separated key=value pairs. ParseDevice
 * looks each key up in the kKeys table, whose setters validate and store values into a
 * DeviceConfig; keys of the form payload<CODE> are handled separately. ParseConfig reads one
 * device per line from file text. ParseCommandLine combines --device and --config sources in
 * argument order, then CheckDevices fills in default names and rejects duplicate names or
 * addresses across the whole list.
 */
#include "options.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <set>

#include "frame.h"
#include "records.h"
#include "traffic_log.h"
#include "unique_fd.h"

namespace devsim {
namespace {

// Accepts plain decimal, or hex after a 0x/0X prefix, and the whole text must be consumed. For
// example "0x1f" gives 31, while "0x", "12a", "+5" and " 5" give nullopt. A value above max, or
// one too large for uint64_t (from_chars reports out of range), is also rejected.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || ec != std::errc{} || stop != end || value > max) return std::nullopt;
  return value;
}

// The out parameter is left untouched on failure. The default bound is the full range of T, so
// narrower fields such as uint8_t reject values like 256 instead of wrapping.
template <class T>
bool SetNumber(std::string_view text, T& out, uint64_t max = std::numeric_limits<T>::max()) {
  auto v = ParseNumber(text, max);
  if (v) out = static_cast<T>(*v);
  return v.has_value();
}

// Bounded by kMaxDatagram; the optional becomes engaged only when parsing succeeds.
bool SetOptionalSize(std::string_view text, std::optional<size_t>& out) {
  size_t v = 0;
  if (!SetNumber(text, v, kMaxDatagram)) return false;
  out = v;
  return true;
}

// Only the exact strings "0" and "1" are accepted; "true", "01" or an empty value fail.
bool SetFlag(std::string_view text, bool& out) {
  if (text != "0" && text != "1") return false;
  out = text == "1";
  return true;
}

// The result is in host byte order, so the first dotted octet lands in the top byte, which is what
// Unicast and DefaultMac rely on.
std::optional<uint32_t> ParseIpv4(std::string_view text) {
  in_addr a{};
  if (inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

// A device binds its own address: "this network" (0/8), multicast (224/4) and the reserved block with the
// limited broadcast (240/4) are none.
bool Unicast(uint32_t ip) {
  uint32_t top = ip >> 24;
  return top != 0 && top < 224;
}

template <class T>
bool SetIpv4(std::string_view text, T& out) {
  auto ip = ParseIpv4(text);
  if (ip) out = *ip;
  return ip.has_value();
}

// The magnitude bound is one larger for negatives so that -2147483648 fits. Negation is done in
// int64_t, because negating 0x80000000 as int32_t would overflow. A lone "-" leaves empty text and
// fails, and "--5" fails because from_chars rejects the second minus for an unsigned type.
bool SetSigned32(std::string_view text, int32_t& out) {
  bool negative = text.starts_with('-');
  auto magnitude = ParseNumber(negative ? text.substr(1) : text, negative ? 0x80000000u : 0x7fffffffu);
  if (magnitude) out = static_cast<int32_t>(negative ? -static_cast<int64_t>(*magnitude) : int64_t(*magnitude));
  return magnitude.has_value();
}

constexpr size_t kMaxText = 60;

// The string is assigned even when validation fails; that is harmless, because ParseDevice
// abandons the whole device on any false return. Only printable ASCII from space to tilde is
// allowed, so tabs and non-ASCII bytes are refused.
bool SetText(std::string_view text, std::string& out, size_t max = kMaxText) {
  out = text;
  return text.size() <= max && std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// YYYY-MM-DDTHH:MM:SS, taken as the device's own clock reading.
bool SetTime(std::string_view text, std::optional<int64_t>& out) {
  // The character-by-character shape check guarantees that sscanf below finds all six fields, so
  // its return value need not be examined.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool ok = kShape[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == kShape[i];
    if (!ok) return false;
  }
  tm at{};
  std::string copy(text);
  std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &at.tm_year, &at.tm_mon, &at.tm_mday, &at.tm_hour, &at.tm_min,
              &at.tm_sec);
  // At this point tm_year still holds the full four-digit year; the 1900 offset is removed only
  // afterwards.
  if (at.tm_year < 1970 || at.tm_year > 2999) return false;
  tm wanted = at;
  at.tm_year -= 1900;
  at.tm_mon -= 1;
  // timegm interprets the fields as UTC, consistent with reading the value as the device's clock
  // rather than the host's local time.
  time_t t = timegm(&at);
  // timegm() normalises 02-30 into March; a date that does not come back unchanged does not exist.
  if (at.tm_year != wanted.tm_year - 1900 || at.tm_mon != wanted.tm_mon - 1 || at.tm_mday != wanted.tm_mday ||
      at.tm_hour != wanted.tm_hour || at.tm_min != wanted.tm_min || at.tm_sec != wanted.tm_sec) {
    // Besides impossible dates such as 2023-02-30, this also rejects hour 24 and second 60, since
    // timegm carries both into the next day or minute.
    return false;
  }
  out = int64_t{t};
  return true;
}

// CODE:STATUS, both 0..255.
bool SetCodeStatus(std::string_view text, std::optional<std::pair<uint8_t, uint8_t>>& out, uint32_t* nth = nullptr) {
  // With nth supplied, a third field is allowed: "5:3:2" gives code 5, status 3 and nth 2. Without
  // nth, any second colon fails.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view rest = text.substr(colon + 1);
  size_t second = rest.find(':');
  if (second != std::string_view::npos && !nth) return false;
  auto code = ParseNumber(text.substr(0, colon), 255);
  auto status = ParseNumber(rest.substr(0, second), 255);
  if (!code || !status) return false;
  if (second != std::string_view::npos) {
    auto n = ParseNumber(rest.substr(second + 1), 1'000'000);
    // N must be 1..1000000. It is written before out, so a bad N leaves out unchanged. When there
    // is no third field, *nth keeps whatever value it already had.
    if (!n || *n == 0) return false;
    *nth = static_cast<uint32_t>(*n);
  }
  out = std::pair{static_cast<uint8_t>(*code), static_cast<uint8_t>(*status)};
  return true;
}

template <class T>
bool SetOptionalNumber(std::string_view text, std::optional<T>& out) {
  // emplace engages the optional with a zero value before parsing, so it stays engaged even when
  // parsing fails; callers then discard the device.
  return SetNumber(text, out.emplace());
}

bool SetHex(std::string_view text, std::vector<uint8_t>& out) {
  // The limit is the number of bytes that fit after a query header in one datagram. An empty text
  // succeeds and yields an empty vector.
  if (text.size() % 2 != 0 || text.size() / 2 > kMaxDatagram - wire::kQueryHeaderSize) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t b = 0;
    // Each byte comes from exactly two hex digits; a sign or a non-hex character makes from_chars
    // fail or stop early.
    auto [stop, ec] = std::from_chars(text.data() + i, text.data() + i + 2, b, 16);
    if (ec != std::errc{} || stop != text.data() + i + 2) return false;
    out.push_back(b);
  }
  return true;
}

// payload<CODE>: the command code in decimal, 1..127.
std::optional<uint8_t> PayloadCode(std::string_view key) {
  constexpr std::string_view kPrefix = "payload";
  // A leading zero is refused, so "payload07" and "payload0x10" are not payload keys. They then
  // fall through to the table lookup and are reported as unknown keys, as is "payload200", which
  // exceeds 127.
  if (!key.starts_with(kPrefix) || key.size() == kPrefix.size() || key[kPrefix.size()] == '0') return std::nullopt;
  auto code = ParseNumber(key.substr(kPrefix.size()), 127);
  if (!code || *code == 0) return std::nullopt;
  return static_cast<uint8_t>(*code);
}

bool SetMac(std::string_view text, wire::Mac& out) {
  // Seventeen characters means six hex pairs with five separators. Separators are checked only
  // between pairs, at offsets 2, 5, 8, 11 and 14.
  if (text.size() != 17) return false;
  wire::Mac mac{};
  for (size_t i = 0; i < mac.size(); ++i) {
    std::string_view pair = text.substr(i * 3, 2);
    if (i + 1 < mac.size() && text[i * 3 + 2] != ':') return false;
    auto [stop, ec] = std::from_chars(pair.data(), pair.data() + 2, mac[i], 16);
    if (ec != std::errc{} || stop != pair.data() + 2) return false;
  }
  out = mac;
  return true;
}

// Empty names are rejected here; CheckDevices later supplies a generated name only for devices
// that never set one.
bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// expected is the human-readable range that ParseDevice quotes when set returns false.
struct Key {
  std::string_view name;
  const char* expected;
  bool (*set)(DeviceConfig&, std::string_view);
};

// Keys are found by linear search on exact name. Each setter returns false for a bad value; a few
// (name, ip) store the value before validating it, which does not matter because failure discards
// the device.
const Key kKeys[] = {
    {"name", "letters, digits, '_', '-' or '.'",
     [](DeviceConfig& d, std::string_view v) {
       d.name = v;
       return ValidName(v);
     }},
    {"ip", "a unicast IPv4 address",
     [](DeviceConfig& d, std::string_view v) {
       // The address is stored even when it is not unicast; the returned false then rejects the
       // device anyway.
       auto ip = ParseIpv4(v);
       if (ip) d.ip = *ip;
       return ip && Unicast(*ip);
     }},
    {"reported", "an IPv4 address",
     [](DeviceConfig& d, std::string_view v) {
       d.reported = ParseIpv4(v);
       return d.reported.has_value();
     }},
    {"app", "0..0xffffffff", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.identity.app); }},
    {"model", "0..0xffff", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.identity.model); }},
    {"mac", "six hex pairs like 02:00:00:00:00:01",
     [](DeviceConfig& d, std::string_view v) { return SetMac(v, d.identity.mac); }},
    {"bcast", "0 or 1", [](DeviceConfig& d, std::string_view v) { return SetFlag(v, d.bcast); }},
    {"silent", "0 or 1", [](DeviceConfig& d, std::string_view v) { return SetFlag(v, d.faults.silent); }},
    {"answer_nth", "0..0xffffffff",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.faults.answer_nth); }},
    {"twice", "0 or 1", [](DeviceConfig& d, std::string_view v) { return SetFlag(v, d.faults.twice); }},
    {"status", "0..255", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.faults.status); }},
    {"word", "0..0xffffffff", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.faults.word); }},
    {"oversize", "0..65507", [](DeviceConfig& d, std::string_view v) { return SetOptionalSize(v, d.faults.oversize); }},
    {"truncate", "0..65507", [](DeviceConfig& d, std::string_view v) { return SetOptionalSize(v, d.faults.truncate); }},
    {"other_port", "0 or 1", [](DeviceConfig& d, std::string_view v) { return SetFlag(v, d.faults.other_port); }},
    {"delay", "0..3600000 (milliseconds)",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.faults.delay_ms, 3'600'000); }},
    {"ignore_list", "0 or 1", [](DeviceConfig& d, std::string_view v) { return SetFlag(v, d.faults.ignore_list); }},
    {"any_identity", "0 or 1", [](DeviceConfig& d, std::string_view v) { return SetFlag(v, d.faults.any_identity); }},
    {"login_status", "0..255",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.faults.login_status); }},
    {"tcp_refuse", "0 or 1", [](DeviceConfig& d, std::string_view v) { return SetFlag(v, d.faults.tcp_refuse); }},
    {"tcp_silent", "0 or 1", [](DeviceConfig& d, std::string_view v) { return SetFlag(v, d.faults.tcp_silent); }},
    {"cmd_status", "CODE:STATUS[:N], code and status 0..255, N 1..1000000",
     [](DeviceConfig& d, std::string_view v) { return SetCodeStatus(v, d.faults.cmd_status, &d.faults.cmd_status_nth); }},
    {"cmd_wrongcode", "0..255",
     [](DeviceConfig& d, std::string_view v) { return SetOptionalNumber(v, d.faults.cmd_wrongcode); }},
    {"cmd_badlen", "0..255",
     [](DeviceConfig& d, std::string_view v) { return SetOptionalNumber(v, d.faults.cmd_badlen); }},
    {"cmd_split", "0 or 1", [](DeviceConfig& d, std::string_view v) { return SetFlag(v, d.faults.cmd_split); }},
    {"pw", "up to 15 printable characters",
     [](DeviceConfig& d, std::string_view v) { return SetText(v, d.settings.pw, wire::kMaxPasswordLength); }},
    {"devname", "up to 60 printable characters",
     [](DeviceConfig& d, std::string_view v) { return SetText(v, d.settings.devname.emplace()); }},
    {"apname", "up to 60 printable characters",
     [](DeviceConfig& d, std::string_view v) { return SetText(v, d.settings.apname); }},
    {"apver", "0..0xffffffff", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.apver); }},
    {"kver", "0..0xffffffff", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.kver); }},
    {"password", "0 or 1", [](DeviceConfig& d, std::string_view v) { return SetFlag(v, d.settings.password); }},
    {"timeserver", "up to 60 printable characters",
     [](DeviceConfig& d, std::string_view v) { return SetText(v, d.settings.timeserver); }},
    {"tz_offset", "-2147483648..2147483647 (seconds)",
     [](DeviceConfig& d, std::string_view v) { return SetSigned32(v, d.settings.tz_offset); }},
    {"tz_index", "0..0xffffffff",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.tz_index); }},
    {"time", "YYYY-MM-DDTHH:MM:SS, year 1970..2999",
     [](DeviceConfig& d, std::string_view v) { return SetTime(v, d.settings.time); }},
    {"ipmode", "0..255", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.ipmode); }},
    {"mask", "an IPv4 netmask", [](DeviceConfig& d, std::string_view v) { return SetIpv4(v, d.settings.mask); }},
    {"gateway", "an IPv4 address", [](DeviceConfig& d, std::string_view v) { return SetIpv4(v, d.settings.gateway); }},
    {"dns", "an IPv4 address", [](DeviceConfig& d, std::string_view v) { return SetIpv4(v, d.settings.dns); }},
    {"dns2", "an IPv4 address", [](DeviceConfig& d, std::string_view v) { return SetIpv4(v, d.settings.dns2); }},
    {"env", "0..0xffff", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.env); }},
    {"watchdog", "0..0xffff", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.watchdog); }},
    {"debug", "0..0xffff", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.debug); }},
    {"apstatus", "0..0xffff", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.apstatus); }},
    {"console", "0..0xffff", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.console); }},
    {"modem", "0..255", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.modem); }},
    {"interfaces", "0..64",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.interfaces, wire::kMaxInterface); }},
    {"netstat", "0..4096", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.netstat, 4096); }},
    {"netstat_page", "1..256",
     [](DeviceConfig& d, std::string_view v) {
       // The parse bound is the entry capacity, and zero is refused separately, so the valid range
       // is 1..kMost.
       return SetNumber(v, d.settings.netstat_page, wire::NetstatEntry::kMost) && d.settings.netstat_page > 0;
     }},
    {"routes", "0..32",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.routes, wire::RouteEntry::kMost); }},
    {"ipfilter", "0..16",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.ipfilter, wire::IpFilterEntry::kMost); }},
    {"ipfilter_setting", "0..255",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.ipfilter_setting); }},
    {"ppp_ports", "0..16",
     [](DeviceConfig& d,
        std::string_view v) { return SetNumber(v, d.settings.ppp_ports, wire::PppStatusEntry::kMost); }},
    {"ppp_entries", "0..255",
     [](DeviceConfig& d, std::string_view v) { return SetOptionalNumber(v, d.settings.ppp_entries); }},
    {"ppp_auth_count", "0..255",
     [](DeviceConfig& d, std::string_view v) { return SetOptionalNumber(v, d.settings.ppp_auth_count); }},
    {"restart_ms", "0..3600000 (milliseconds)",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.restart_ms, 3'600'000); }},
    {"ports", "1..16",
     [](DeviceConfig& d, std::string_view v) {
       // Zero serial ports is refused, giving 1..kMaxSerialPorts.
       return SetNumber(v, d.settings.serial.ports, kMaxSerialPorts) && d.settings.serial.ports > 0;
     }},
    {"dio_mode", "0..255", [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.serial.dio_mode); }},
    {"dio_state", "0..255",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.serial.dio_state); }},
    {"report_to", "A.B.C.D:PORT, port 1..65535",
     [](DeviceConfig& d, std::string_view v) {
       // The last colon is used to split off the port. The address part must still be a dotted
       // quad, and port 0 is refused.
       size_t colon = v.rfind(':');
       if (colon == std::string_view::npos) return false;
       auto ip = ParseIpv4(v.substr(0, colon));
       auto port = ParseNumber(v.substr(colon + 1), 65535);
       if (!ip || !port || *port == 0) return false;
       d.report.to = std::pair{*ip, static_cast<uint16_t>(*port)};
       return true;
     }},
    {"report_every", "0..3600000 (milliseconds)",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.report.every_ms, 3'600'000); }},
    {"report", "an even number of hex digits, the whole datagram",
     [](DeviceConfig& d, std::string_view v) { return SetHex(v, d.report.bytes.emplace()); }},
    {"mute", "1..127",
     [](DeviceConfig& d, std::string_view v) {
       // The field holds a value parsed over its type's full range, and the extra comparisons
       // narrow it to 1..127.
       return SetOptionalNumber(v, d.faults.mute) && *d.faults.mute >= 1 && *d.faults.mute <= 127;
     }},
    // Transfers.
    {"config_size", "0..524288",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.config_size, 1 << 19); }},
    {"log_size", "0..524288",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.settings.log_size, 1 << 19); }},
    {"upload_status", "0..255",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.faults.upload_status); }},
    {"upload_noreply", "0 or 1",
     [](DeviceConfig& d, std::string_view v) { return SetFlag(v, d.faults.upload_noreply); }},
    {"upload_badlen", "0 or 1", [](DeviceConfig& d, std::string_view v) { return SetFlag(v, d.faults.upload_badlen); }},
    {"upload_store_ms", "0..3600000 (milliseconds)",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.faults.upload_store_ms, 3'600'000); }},
    {"upload_stall_ms", "0..3600000 (milliseconds)",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.faults.upload_stall_ms, 3'600'000); }},
    {"data_cut", "0..0xffffffff",
     [](DeviceConfig& d, std::string_view v) { return SetOptionalNumber(v, d.faults.data_cut); }},
    {"bank_extra", "0..65536",
     [](DeviceConfig& d, std::string_view v) { return SetNumber(v, d.faults.bank_extra, 65536); }},
};

// A locally administered address built from the IPv4 address keeps devices distinct without extra typing.
wire::Mac DefaultMac(uint32_t ip) {
  return {0x02,
          0x00,
          static_cast<uint8_t>(ip >> 24),
          static_cast<uint8_t>(ip >> 16),
          static_cast<uint8_t>(ip >> 8),
          static_cast<uint8_t>(ip)};
}

std::string_view Trim(std::string_view s) {
  const char* blank = " \t\r\n";
  size_t first = s.find_first_not_of(blank);
  // A line made only of blanks trims to an empty view, which ParseConfig skips.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

std::string LineTooLong(const std::string& path, size_t number) {
  return path + ":" + std::to_string(number) + ": line longer than " + std::to_string(kMaxConfigLine) + " bytes";
}

// Reads the whole file, refusing what cannot be a configuration: a directory, a read error, a line or a file
// beyond the bounds (a device file such as /dev/zero would otherwise be read without end).
bool ReadConfigFile(const std::string& path, std::vector<DeviceConfig>& devices, std::string* error) {
  // Opening non-blocking keeps a FIFO that has no writer from hanging open(); fstat then lets
  // directories be refused by type.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    *error = "cannot read config file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = "cannot read config file " + path + ": " + std::strerror(EISDIR);
    return false;
  }
  // Non-blocking only so that opening a FIFO without a writer does not hang; reads wait as usual.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    // A read interrupted by a signal is retried rather than reported as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read config file " + path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    // Only the unfinished tail after the last newline is measured here, so an endless line is
    // caught within one chunk of the bound. Lines that end inside a chunk are checked again by
    // ParseConfig.
    size_t line_start = text.rfind('\n');
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    if (text.size() - line_start > kMaxConfigLine) {
      // The tail line's number is one more than the count of newlines seen so far.
      size_t number = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
      *error = LineTooLong(path, number);
      return false;
    }
    // The total is checked after each chunk is appended, so at most one chunk beyond
    // kMaxConfigFile is ever buffered.
    if (text.size() > kMaxConfigFile) {
      *error = "config file " + path + " is larger than " + std::to_string(kMaxConfigFile) + " bytes";
      return false;
    }
  }
  return ParseConfig(text, path, devices, error);
}

// Runs once, over the combined list from every --device and --config argument.
bool CheckDevices(std::vector<DeviceConfig>& devices, std::string* error) {
  if (devices.empty()) {
    *error = "no devices: give at least one --device or --config";
    return false;
  }
  std::set<std::string> names;
  std::set<uint32_t> ips;
  for (size_t i = 0; i < devices.size(); ++i) {
    DeviceConfig& d = devices[i];
    // Generated names follow list position, e.g. dev3 for the third device. Such a name can still
    // clash with an explicit name=dev3 and be reported as a duplicate.
    if (d.name.empty()) d.name = "dev" + std::to_string(i + 1);
    if (!names.insert(d.name).second) {
      *error = "two devices are named " + d.name;
      return false;
    }
    uint32_t host = d.ip & ~d.settings.mask;
    if (d.settings.mask != 0 && ~d.settings.mask > 1 && host == ~d.settings.mask) {
      *error = "device " + d.name + ": ip " + FormatIpv4(d.ip) + " is the broadcast address of its subnet (mask " +
               FormatIpv4(d.settings.mask) + ")";
      return false;
    }
    if (!ips.insert(d.ip).second) {
      *error = "device " + d.name + " uses an ip that another device already uses";
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<DeviceConfig> ParseDevice(std::string_view keys, std::string* error) {
  DeviceConfig device;
  // The views stored here point at names in the static kKeys table, not at the caller's text, so
  // they stay valid for the whole loop.
  std::set<std::string_view> seen;
  bool mac_given = false;
  while (!keys.empty()) {
    size_t comma = keys.find(',');
    std::string_view item = keys.substr(0, comma);
    // A trailing comma ends the loop cleanly. An empty item between two commas has no '=' and
    // fails below.
    keys = comma == std::string_view::npos ? std::string_view{} : keys.substr(comma + 1);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      *error = "expected key=value, got \"" + std::string(item) + "\"";
      return std::nullopt;
    }
    std::string_view key = item.substr(0, eq);
    // Only the first '=' splits, so a value may itself contain '='.
    std::string_view value = item.substr(eq + 1);
    if (auto code = PayloadCode(key)) {
      // Payload keys are tracked by the payloads map rather than by seen, so repeats of the same
      // code are still caught.
      if (device.payloads.contains(*code)) {
        *error = "key payload" + std::to_string(*code) + " given twice";
        return std::nullopt;
      }
      if (!SetHex(value, device.payloads[*code])) {
        *error = "bad value for " + std::string(key) + " (expected an even number of hex digits, at most " +
                 std::to_string(2 * (kMaxDatagram - wire::kQueryHeaderSize)) + ")";
        return std::nullopt;
      }
      continue;
    }
    const Key* found = nullptr;
    for (const Key& k : kKeys) {
      // No break is needed; key names in the table are unique.
      if (k.name == key) found = &k;
    }
    if (!found) {
      *error = "unknown key \"" + std::string(key) + "\"";
      return std::nullopt;
    }
    if (!seen.insert(found->name).second) {
      *error = "key " + std::string(key) + " given twice";
      return std::nullopt;
    }
    if (!found->set(device, value)) {
      *error =
          "bad value \"" + std::string(value) + "\" for " + std::string(key) + " (expected " + found->expected + ")";
      return std::nullopt;
    }
    // Recorded only after a successful set, so a failed mac never suppresses the default.
    mac_given = mac_given || key == "mac";
  }
  // ip is the only required key; every other field keeps its DeviceConfig default.
  if (!seen.contains("ip")) {
    *error = "a device needs ip=";
    return std::nullopt;
  }
  // The default MAC is derived after the loop, so it uses the final ip regardless of where mac or
  // ip appeared.
  if (!mac_given) device.identity.mac = DefaultMac(device.ip);
  return device;
}

bool ParseConfig(std::string_view text, const std::string& path, std::vector<DeviceConfig>& devices,
                 std::string* error) {
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A file without a final newline still has its last line parsed.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.size() > kMaxConfigLine) {
      *error = LineTooLong(path, number);
      return false;
    }
    // Everything from the first '#' on is a comment, including a '#' inside a value. Trimming
    // removes a carriage return from CRLF files.
    std::string_view keys = Trim(line.substr(0, line.find('#')));
    if (keys.empty()) continue;
    std::string why;
    auto device = ParseDevice(keys, &why);
    if (!device) {
      *error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    }
    // Devices are appended as they parse. On a later error the earlier ones remain in the vector,
    // but ParseCommandLine then returns nullopt.
    devices.push_back(*device);
  }
  return true;
}

std::optional<Options> ParseCommandLine(int argc, const char* const* argv, std::string* error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool inline_value = false;
    // Only arguments starting with "--" are split at '='; "-h" is matched whole.
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inline_value = true;
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      // Returning at once skips CheckDevices, so --help works even when no device is given.
      return options;
    }
    // --log-secrets takes no value; "--log-secrets=x" falls through and is reported as unknown.
    if (arg == "--log-secrets" && !inline_value) {
      options.log_secrets = true;
      continue;
    }
    if (arg != "--config" && arg != "--device" && arg != "--log") {
      *error = "unknown option " + std::string(argv[i]);
      return std::nullopt;
    }
    if (!inline_value) {
      if (i + 1 >= argc) {
        *error = std::string(arg) + " needs a value";
        return std::nullopt;
      }
      value = argv[++i];
    }
    if (arg == "--log") {
      // A repeated --log replaces the earlier path, whereas --config and --device accumulate
      // devices in argument order.
      options.log_path = value;
    } else if (arg == "--config") {
      if (!ReadConfigFile(std::string(value), options.devices, error)) return std::nullopt;
    } else {
      std::string why;
      auto device = ParseDevice(value, &why);
      if (!device) {
        *error = "--device " + std::string(value) + ": " + why;
        return std::nullopt;
      }
      options.devices.push_back(*device);
    }
  }
  // Device checks run only after every argument has been read, so names and addresses are compared
  // across files and flags.
  if (!CheckDevices(options.devices, error)) return std::nullopt;
  return options;
}

}  // namespace devsim
