/*
 * Turns command-line key names and KEY=VALUE text into checked settings, and reads or writes them
 * through the device library. ParseKey maps a concrete name such as port.3.baud onto its catalogue
 * pattern port.N.baud and keeps the number as the key's index. ParseSetting then checks the value
 * for that kind of key and stores it in the text, number or address fields of a Setting before
 * anything is sent. ReadKey issues one library query per key and records the value both as JSON
 * and as a name=value line. WriteSettings sends settings in order, but gathers those that share a
 * device record (SNMP, one port's line, the DIO modes or the DIO states) so each such record is
 * read, changed and written once.
 */
#include "catalogue.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>

namespace tarnix_cli {
namespace {

// Interface 0 is asked for as 255, which every interface query and command takes (the DNS command refuses 0).
constexpr int32_t kInterface0 = 255;
constexpr int kMaxText = 39;        // 40-byte fields with their NUL
// Port names are limited to 15 characters; ReadKey reads them into a 17-byte buffer and keeps at
// most 16 bytes.
constexpr int kMaxPortName = 15;
constexpr int kSelector = 1;        // as Velmora passes it
// The library sets DIO channels first .. end - 1 only while first + end stays at most 4.
constexpr int kSettableDio = 4;
// Rates in index order: ParseSetting stores a baud as its index in this table and WriteGroup sends
// that index, while a read returns the rate itself.
constexpr uint32_t kRates[DSC_SERIAL_RATE_COUNT] = DSC_SERIAL_RATES;

// Offsets in seconds of the 70 time zone indexes, as the library's table has them.
constexpr int32_t kZoneOffsets[DSC_TIMEZONE_COUNT] = {
    0,      -43200, -39600, -36000, -32400, -28800, -25200, -25200, -21600, -21600, -21600, -18000, -18000, -18000,
    -14400, -14400, -14400, -12600, -10800, -10800, -7200,  -3600,  0,      0,      3600,   3600,   3600,   3600,
    7200,   7200,   7200,   7200,   7200,   7200,   10800,  10800,  10800,  12600,  14400,  14400,  16200,  18000,
    18000,  19800,  21600,  21600,  25200,  28800,  28800,  28800,  28800,  32400,  32400,  32400,  34200,  34200,
    36000,  36000,  36000,  36000,  36000,  39600,  43200,  43200,  0,      0,      0,      0,      0,      0,
};

// Keys() returns this order. ParseKey matches on the pattern name, so each pattern appears once.
// The four snmp.textK entries share kSnmpText and carry their text number in fixed_index.
const std::vector<KeyDef> kKeys = {
    {"name", KeyId::kName, "text", "0 to 39 printable ASCII characters"},
    {"ip", KeyId::kIp, "ipv4", "A.B.C.D, last number neither 0 nor 255"},
    {"netmask", KeyId::kNetmask, "ipv4", "a netmask, e.g. 255.255.255.0"},
    {"gateway", KeyId::kGateway, "ipv4", "A.B.C.D"},
    {"ip-mode", KeyId::kIpMode, "number", "static (0) or 0 to 255"},
    {"dns", KeyId::kDns, "ipv4 list", "A.B.C.D or A.B.C.D,A.B.C.D (first and second server)"},
    {"time-server", KeyId::kTimeServer, "text", "0 to 39 printable ASCII characters"},
    {"timezone", KeyId::kTimezone, "number", "index 0 to 69, or UTC, UTC+H, UTC-H:MM (the first index of that offset)"},
    {"snmp.setting", KeyId::kSnmpSetting, "number", "0 to 255"},
    {"snmp.text1", KeyId::kSnmpText, "text", "0 to 39 printable ASCII characters", 1},
    {"snmp.text2", KeyId::kSnmpText, "text", "0 to 39 printable ASCII characters", 2},
    {"snmp.text3", KeyId::kSnmpText, "text", "0 to 39 printable ASCII characters", 3},
    {"snmp.text4", KeyId::kSnmpText, "text", "0 to 39 printable ASCII characters", 4},
    {"port.N.baud", KeyId::kBaud, "choice",
     "50 75 110 134 150 300 600 1200 1800 2400 4800 7200 9600 19200 38400 57600 115200 230400 (N: 1 to 16)"},
    {"port.N.parity", KeyId::kParity, "choice", "none odd even"},
    {"port.N.data-bits", KeyId::kDataBits, "number", "5 to 8"},
    {"port.N.stop-bits", KeyId::kStopBits, "number", "1 or 2"},
    {"port.N.interface", KeyId::kInterface, "number", "rs232 (0) or 0 to 255"},
    {"port.N.mode", KeyId::kMode, "number", "operation mode, -128 to 127"},
    {"port.N.name", KeyId::kPortName, "text", "0 to 15 printable ASCII characters"},
    {"port.N.inactivity", KeyId::kInactivity, "number", "0 to 65535"},
    {"dio.N.mode", KeyId::kDioMode, "number", "0 or 1 (N: 0 to 7; set: 0 to 3)"},
    {"dio.N.state", KeyId::kDioState, "number", "0 or 1 (N: 0 to 7; set: 0 to 3)"},
};

// Accepts only a whole decimal integer within [min, max]. from_chars takes a leading '-' but not
// '+', so "+5", " 5", "5x" and "" all give nullopt. Example: Number("65536", 0, 65535) parses but
// fails the range check.
std::optional<int64_t> Number(std::string_view text, int64_t min, int64_t max) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, v, 10);
  if (text.empty() || ec != std::errc{} || stop != end || v < min || v > max) return std::nullopt;
  return v;
}

// True when every character lies between space and tilde; the empty string passes, which lets a
// text key be set to nothing.
bool Printable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// Accepts either a plain index 0 to DSC_TIMEZONE_COUNT - 1 or a UTC offset, which is turned into
// seconds and looked up in kZoneOffsets. Example: "UTC+5:30" gives rest "5" and minutes "30", so
// the offset is 19800 and the first entry with that offset, index 43, is returned.
std::optional<int> ZoneIndex(const std::string& text) {
  // A bare number is always taken as an index, so "5" means index 5, never UTC+5.
  if (auto n = Number(text, 0, DSC_TIMEZONE_COUNT - 1)) return static_cast<int>(*n);
  // Anything else must start with UTC; plain "UTC" keeps offset 0 and finds index 0.
  if (text.rfind("UTC", 0) != 0) return std::nullopt;
  int32_t offset = 0;
  if (text.size() > 3) {
    const char sign = text[3];
    if (sign != '+' && sign != '-') return std::nullopt;
    std::string rest = text.substr(4);
    std::string minutes = "0";
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      minutes = rest.substr(colon + 1);
      rest.resize(colon);
      // Minutes must be exactly two digits: "UTC-3:5" is refused and "UTC-3:30" is accepted.
      if (minutes.size() != 2) return std::nullopt;
    }
    auto h = Number(rest, 0, 14);
    auto m = Number(minutes, 0, 59);
    // Hours may have at most two digits, so "UTC+005" fails even though 5 is in range.
    if (!h || !m || rest.size() > 2) return std::nullopt;
    offset = static_cast<int32_t>((*h * 3600 + *m * 60) * (sign == '-' ? -1 : 1));
  }
  // Several indexes share an offset (0 appears at 0, 22, 23 and 64 to 69). The loop returns the
  // lowest of them, and an offset missing from the table, such as UTC+14, gives nullopt.
  for (int i = 0; i < DSC_TIMEZONE_COUNT; ++i) {
    if (kZoneOffsets[i] == offset) return i;
  }
  return std::nullopt;
}

bool ValidNetmask(uint32_t network_order) {
  const uint32_t m = ntohl(network_order);
  return (~m & (~m + 1)) == 0;  // the ones are contiguous from the top
}

// Copies a fixed-size field up to its first NUL, or all size bytes when the field holds no NUL.
std::string CText(const char* bytes, size_t size) { return std::string(bytes, strnlen(bytes, size)); }

// The settings JSON object and one "key=value" line.
template <class T>
void Put(Outcome& out, const KeyRef& key, const T& value, const std::string& text) {
  // Assigning to out.json["settings"] creates the object if GetKeys has not made it yet. key.name
  // is the name as written, so port.3.baud appears under that text.
  out.json["settings"][key.name] = value;
  out.text += key.name + "=" + text + "\n";
}

// For values whose text is their decimal form. A uint8_t is promoted to an integer overload of
// to_string, so a setting of 7 prints as 7 and not as a character.
template <class T>
void PutPlain(Outcome& out, const KeyRef& key, const T& value) {
  Put(out, key, value, std::to_string(value));
}

// Returns the position of a rate in kRates, or -1 for a rate that is not in the table. WriteGroup
// relies on -1 to spot a port running at an unlisted rate.
int RateIndex(uint32_t rate) {
  for (int i = 0; i < DSC_SERIAL_RATE_COUNT; ++i) {
    if (kRates[i] == rate) return i;
  }
  return -1;
}

// Asks the device how many DIO channels it has and refuses a key whose channel lies beyond them,
// recording the failure in out. ParseKey has only checked the channel against 0 to 7. Example:
// with 4 channels, dio.5.state fails with "channels 0 to 3".
bool DioChannels(Device& d, const KeyRef& key, int32_t* count, Outcome& out) {
  int32_t r = dsc_GetMaxDIO(d.session, count);
  if (r != DSC_OK) {
    out.Fail(key.name, r);
    return false;
  }
  if (key.index >= *count) {
    out.FailText(key.name, "the device has DIO channels 0 to " + std::to_string(*count - 1));
    return false;
  }
  return true;
}

}  // namespace

const std::vector<KeyDef>& Keys() { return kKeys; }

// An index outside the table maps to offset 0 instead of failing, so a device reporting an unknown
// index shows UTC+00:00.
int32_t TimezoneOffset(int index) {
  return index >= 0 && index < DSC_TIMEZONE_COUNT ? kZoneOffsets[index] : 0;
}

// Builds the name from the absolute offset. Example: -12600 gives a = 12600, which is 3 hours and
// 30 minutes, so the result is "UTC-03:30".
std::string TimezoneName(int32_t offset) {
  const int32_t a = offset < 0 ? -offset : offset;
  char buf[24];
  std::snprintf(buf, sizeof buf, "UTC%c%02d:%02d", offset < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
  return buf;
}

// Only the parity bits are examined. A value other than the three known patterns is shown in hex
// so that it is not lost.
std::string ParityText(uint8_t format) {
  switch (format & DSC_LINE_PARITY_MASK) {
    case DSC_LINE_PARITY_NONE:
      return "none";
    case DSC_LINE_PARITY_ODD:
      return "odd";
    case DSC_LINE_PARITY_EVEN:
      return "even";
    default:
      return HexText(format & DSC_LINE_PARITY_MASK);
  }
}

// The data-bit field holds the count minus 5, so a field value of 3 means 8 data bits; WriteGroup
// stores n - 5 to match.
int DataBits(uint8_t format) { return (format & DSC_LINE_DATA_MASK) + 5; }
int StopBits(uint8_t format) { return (format & DSC_LINE_STOP_TWO) ? 2 : 1; }

// Rewrites a numbered name into its catalogue pattern before the lookup: "port.12.baud" gives
// index 12 and pattern "port.N.baud". Non-numbered names go straight to the lookup with index 0.
std::optional<KeyRef> ParseKey(const std::string& name, std::string* why) {
  KeyRef ref;
  ref.name = name;
  std::string pattern = name;
  for (const char* family : {"port.", "dio."}) {
    const size_t flen = std::strlen(family);
    if (name.rfind(family, 0) != 0) continue;
    const size_t dot = name.find('.', flen);
    // A name such as "port.3" with no second dot leaves the pattern unchanged, so it later fails
    // as unknown.
    if (dot == std::string::npos) break;
    const bool port = family[0] == 'p';
    // Ports count from 1 to DSC_MAX_PORTS and DIO channels from 0 to 7. This range check happens
    // before any device query.
    auto n = Number(std::string_view(name).substr(flen, dot - flen), port ? 1 : 0, port ? DSC_MAX_PORTS : 7);
    if (!n) {
      *why = "key " + name + ": " + (port ? "port number must be 1 to 16" : "DIO channel must be 0 to 7");
      return std::nullopt;
    }
    ref.index = static_cast<int>(*n);
    pattern = std::string(family) + "N" + name.substr(dot);
  }
  for (const KeyDef& k : kKeys) {
    if (pattern == k.name) {
      ref.def = &k;
      // snmp.textK keys take their text number from the table, because their name has no N to
      // parse.
      if (k.fixed_index) ref.index = k.fixed_index;
      return ref;
    }
  }
  *why = "unknown key " + name + " (see tarnix keys)";
  return std::nullopt;
}

// Splits at the first '=', so the value may itself contain '='. Each kind of key fills only its
// own field of Setting (text, a and b, or number), and every other field stays at its default.
std::optional<Setting> ParseSetting(const std::string& assignment, std::string* why) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) {
    *why = "expected KEY=VALUE, not " + assignment;
    return std::nullopt;
  }
  auto key = ParseKey(assignment.substr(0, eq), why);
  if (!key) return std::nullopt;
  Setting s;
  s.key = *key;
  const std::string value = assignment.substr(eq + 1);
  // Builds the refusal from the key's allowed text, the same text that tarnix keys shows.
  auto bad = [&](const char* allowed) {
    *why = "key " + key->name + ": value '" + value + "' not allowed (" + allowed + ")";
    return std::nullopt;
  };
  // Stores the parsed value in s.number when it is within range; the caller turns a false result
  // into the refusal.
  auto number = [&](int64_t min, int64_t max) {
    auto n = Number(value, min, max);
    if (n) s.number = *n;
    return n.has_value();
  };
  switch (key->def->id) {
    case KeyId::kName:
    case KeyId::kTimeServer:
    case KeyId::kSnmpText:
    case KeyId::kPortName: {
      const size_t max = key->def->id == KeyId::kPortName ? kMaxPortName : kMaxText;
      // The byte length is checked along with printability. A 40-character value is refused even
      // when every character is printable.
      if (value.size() > max || !Printable(value)) return bad(key->def->allowed);
      s.text = value;
      return s;
    }
    case KeyId::kIp:
    case KeyId::kGateway:
    case KeyId::kNetmask: {
      auto a = ParseIpv4(value);
      if (!a) return bad(key->def->allowed);
      const uint8_t last = static_cast<uint8_t>(ntohl(*a) & 0xff);
      if (key->def->id == KeyId::kIp && (last == 0 || last == 255)) return bad(key->def->allowed);
      if (key->def->id == KeyId::kNetmask && !ValidNetmask(*a)) return bad(key->def->allowed);
      s.a = *a;
      return s;
    }
    case KeyId::kDns: {
      const size_t comma = value.find(',');
      auto first = ParseIpv4(value.substr(0, comma));
      // With no comma, the whole value is the first server and the second is sent as 0. With a
      // comma, both halves must parse.
      auto second = comma == std::string::npos ? std::optional<uint32_t>(0) : ParseIpv4(value.substr(comma + 1));
      if (!first || !second) return bad(key->def->allowed);
      s.a = *first;
      s.b = *second;
      return s;
    }
    case KeyId::kIpMode:
      // "static" leaves number at its default of 0, the same as giving 0.
      if (value == "static") return s;
      if (!number(0, 255)) return bad(key->def->allowed);
      return s;
    case KeyId::kTimezone: {
      auto index = ZoneIndex(value);
      if (!index) return bad(key->def->allowed);
      s.number = *index;
      return s;
    }
    case KeyId::kSnmpSetting:
      if (!number(0, 255)) return bad(key->def->allowed);
      return s;
    case KeyId::kBaud: {
      // The baud is checked against the rate table, not against a range: 9600 becomes its index
      // and 9601 is refused.
      auto rate = Number(value, 0, UINT32_MAX);
      const int index = rate ? RateIndex(static_cast<uint32_t>(*rate)) : -1;
      if (index < 0) return bad(key->def->allowed);
      s.number = index;
      return s;
    }
    case KeyId::kParity:
      // The stored number is the library's parity bit pattern, which WriteGroup ORs into the
      // format byte after clearing the old parity bits.
      if (value == "none") s.number = DSC_LINE_PARITY_NONE;
      else if (value == "odd") s.number = DSC_LINE_PARITY_ODD;
      else if (value == "even") s.number = DSC_LINE_PARITY_EVEN;
      else return bad(key->def->allowed);
      return s;
    case KeyId::kDataBits:
      if (!number(5, 8)) return bad(key->def->allowed);
      return s;
    case KeyId::kStopBits:
      if (!number(1, 2)) return bad(key->def->allowed);
      return s;
    case KeyId::kInterface:
      // "rs232" leaves number at 0, the type that InterfaceTypeText shows as RS232.
      if (value == "rs232") return s;
      if (!number(0, 255)) return bad(key->def->allowed);
      return s;
    case KeyId::kMode:
      if (!number(-128, 127)) return bad(key->def->allowed);
      return s;
    case KeyId::kInactivity:
      if (!number(0, 65535)) return bad(key->def->allowed);
      return s;
    case KeyId::kDioMode:
    case KeyId::kDioState:
      // Channels 4 to 7 can be read but not set, because the library writes channels 0 to end - 1
      // only while end stays within kSettableDio.
      if (key->index >= kSettableDio) {
        *why = "key " + key->name + ": only DIO channels 0 to 3 can be set";
        return std::nullopt;
      }
      if (!number(0, 1)) return bad(key->def->allowed);
      return s;
  }
  // Reached only by an id with no case above; the value is refused, so no unchecked setting is
  // returned.
  return bad(key->def->allowed);
}

// Picks the library query for the kind of key and records its value with Put or PutPlain. The
// failed lambda turns any non-OK result into a recorded failure and a false return. Per-port keys
// pass key.index as the port number, and interface keys always ask for kInterface0.
bool ReadKey(Device& d, const KeyRef& key, Outcome& out) {
  const int32_t s = d.session;
  int32_t r = DSC_OK;
  auto failed = [&] {
    if (r == DSC_OK) return false;
    out.Fail(key.name, r);
    return true;
  };
  switch (key.def->id) {
    case KeyId::kName:
    case KeyId::kTimeServer: {
      // Zeroed and one byte larger than the 40-byte field, so CText finds a NUL even when the
      // device fills the whole field.
      char text[kMaxText + 2] = {};
      r = key.def->id == KeyId::kName ? dsc_GetName(s, text) : dsc_GetTimeServer(s, text);
      if (failed()) return false;
      const std::string v = CText(text, sizeof text);
      Put(out, key, v, v);
      return true;
    }
    case KeyId::kIp:
    case KeyId::kNetmask:
    case KeyId::kGateway: {
      uint32_t a = 0;
      r = key.def->id == KeyId::kIp        ? dsc_GetIP(s, kInterface0, &a)
          : key.def->id == KeyId::kNetmask ? dsc_GetNetmask(s, kInterface0, &a)
                                           : dsc_GetGateway(s, kInterface0, &a);
      if (failed()) return false;
      Put(out, key, Dotted(a), Dotted(a));
      return true;
    }
    case KeyId::kIpMode: {
      int32_t mode = 0;
      r = dsc_GetIPConfig(s, kInterface0, &mode);
      if (failed()) return false;
      PutPlain(out, key, mode);
      return true;
    }
    case KeyId::kDns: {
      uint32_t a = 0, b = 0;
      r = dsc_GetDNS(s, kInterface0, &a, &b);
      if (failed()) return false;
      const std::string v = Dotted(a) + "," + Dotted(b);
      Put(out, key, v, v);
      return true;
    }
    case KeyId::kTimezone: {
      int32_t index = 0;
      r = dsc_Get_TimeZone_Index(s, &index);
      if (failed()) return false;
      PutPlain(out, key, index);
      return true;
    }
    case KeyId::kSnmpSetting:
    case KeyId::kSnmpText: {
      SNMPINFO snmp{};
      r = dsc_GetSNMP(s, &snmp);
      if (failed()) return false;
      // Both SNMP keys come from the one SNMPINFO record. A text key's index (1 to 4, from
      // fixed_index) is shifted down by one to pick the text.
      if (key.def->id == KeyId::kSnmpSetting) {
        PutPlain(out, key, snmp.setting);
      } else {
        const std::string v = CText(snmp.text[key.index - 1], sizeof snmp.text[0]);
        Put(out, key, v, v);
      }
      return true;
    }
    case KeyId::kBaud:
    case KeyId::kParity:
    case KeyId::kDataBits:
    case KeyId::kStopBits: {
      SERIALIOCTLINFO line{};
      // One record holds the rate and the format of port key.index, and each key picks its own
      // part of that record.
      r = dsc_GetSerialIOCtl(s, key.index, kSelector, &line);
      if (failed()) return false;
      if (key.def->id == KeyId::kBaud) PutPlain(out, key, line.rate);
      if (key.def->id == KeyId::kParity) Put(out, key, ParityText(line.format), ParityText(line.format));
      if (key.def->id == KeyId::kDataBits) PutPlain(out, key, DataBits(line.format));
      if (key.def->id == KeyId::kStopBits) PutPlain(out, key, StopBits(line.format));
      return true;
    }
    case KeyId::kInterface: {
      uint8_t type = 0;
      r = dsc_GetSerialInterface(s, key.index, kSelector, &type);
      if (failed()) return false;
      PutPlain(out, key, type);
      return true;
    }
    case KeyId::kMode: {
      int32_t mode = 0;
      r = dsc_GetOpMode(s, key.index, &mode);
      if (failed()) return false;
      PutPlain(out, key, mode);
      return true;
    }
    case KeyId::kPortName: {
      // A 16-byte field plus a NUL; CText caps the copy at 16 bytes.
      char name[17] = {};
      r = dsc_GetSerialPortName(s, key.index, name);
      if (failed()) return false;
      const std::string v = CText(name, 16);
      Put(out, key, v, v);
      return true;
    }
    case KeyId::kInactivity: {
      uint16_t seconds = 0;
      r = dsc_GetInactivityTime(s, key.index, &seconds);
      if (failed()) return false;
      PutPlain(out, key, seconds);
      return true;
    }
    case KeyId::kDioMode:
    case KeyId::kDioState: {
      // Channels 0 to count - 1 are read together, and then only the requested channel's entry is
      // reported, as 0 or 1.
      int32_t count = 0;
      if (!DioChannels(d, key, &count, out)) return false;
      int32_t bits[8] = {};
      r = key.def->id == KeyId::kDioMode ? dsc_GetDIOMode(s, 0, count, bits) : dsc_GetDIOState(s, 0, count, bits);
      if (failed()) return false;
      PutPlain(out, key, bits[key.index] != 0 ? 1 : 0);
      return true;
    }
  }
  // Reached only by an id that no case handles; nothing has been recorded in out at that point.
  return false;
}

namespace {

// Sends one setting that has a record of its own. r starts as DSC_EINVAL, so an id that falls to
// default is reported as a failure and not as written.
bool WriteOne(Device& d, const Setting& v, Outcome& out) {
  const int32_t s = d.session;
  int32_t r = DSC_EINVAL;
  switch (v.key.def->id) {
    case KeyId::kName:
      r = dsc_SetName(s, v.text.c_str());
      break;
    case KeyId::kTimeServer:
      r = dsc_SetTimeServer(s, v.text.c_str());
      break;
    case KeyId::kIp:
      r = dsc_SetIP(s, kInterface0, v.a);
      break;
    case KeyId::kNetmask:
      r = dsc_SetNetmask(s, kInterface0, v.a);
      break;
    case KeyId::kGateway:
      r = dsc_SetGateway(s, kInterface0, v.a);
      break;
    case KeyId::kIpMode:
      r = dsc_SetIPConfig(s, kInterface0, static_cast<int32_t>(v.number));
      break;
    case KeyId::kDns:
      r = dsc_SetDNS(s, kInterface0, v.a, v.b);
      break;
    case KeyId::kTimezone:
      r = dsc_Set_TimeZone_Index(s, static_cast<int32_t>(v.number));
      break;
    case KeyId::kInterface:
      r = dsc_SetSerialInterface(s, v.key.index, static_cast<int32_t>(v.number));
      break;
    case KeyId::kMode:
      r = dsc_SetOPMode(s, v.key.index, static_cast<int32_t>(v.number));
      break;
    case KeyId::kPortName:
      r = dsc_SetSerialPortName(s, v.key.index, v.text.c_str());
      break;
    case KeyId::kInactivity:
      r = dsc_SetInactivityTime(s, v.key.index, static_cast<uint32_t>(v.number));
      break;
    default:
      break;
  }
  // The step is named "set " plus the key as written, for example "set ip".
  if (r != DSC_OK) out.Fail("set " + v.key.name, r);
  return r == DSC_OK;
}

// Settings that share one record: read the record, change every one of them, write it once.
enum class Group { kNone, kSnmp, kLine, kDioMode, kDioState };

// Maps a key to the record it shares with other keys; kNone keys are sent one call each through
// WriteOne.
Group GroupOf(KeyId id) {
  switch (id) {
    case KeyId::kSnmpSetting:
    case KeyId::kSnmpText:
      return Group::kSnmp;
    case KeyId::kBaud:
    case KeyId::kParity:
    case KeyId::kDataBits:
    case KeyId::kStopBits:
      return Group::kLine;
    case KeyId::kDioMode:
      return Group::kDioMode;
    case KeyId::kDioState:
      return Group::kDioState;
    default:
      return Group::kNone;
  }
}

// Reads the shared record, applies every member to it and writes it back in one call, so fields
// whose keys were not given keep the device's current values. index is the port for kLine and 0
// otherwise; a failure is recorded under the first member's name.
bool WriteGroup(Device& d, Group group, int index, const std::vector<const Setting*>& members, Outcome& out) {
  const int32_t s = d.session;
  const std::string step = "set " + members.front()->key.name;
  int32_t r = DSC_OK;
  if (group == Group::kSnmp) {
    SNMPINFO snmp{};
    if ((r = dsc_GetSNMP(s, &snmp)) == DSC_OK) {
      for (const Setting* m : members) {
        if (m->key.def->id == KeyId::kSnmpSetting) {
          snmp.setting = static_cast<uint8_t>(m->number);
        } else {
          // The field is cleared first so a shorter new text leaves no tail of the old one;
          // ParseSetting has limited the text to kMaxText bytes.
          char* field = snmp.text[m->key.index - 1];
          std::memset(field, 0, sizeof snmp.text[0]);
          std::memcpy(field, m->text.data(), m->text.size());
        }
      }
      r = dsc_SetSNMP(s, &snmp);
    }
  } else if (group == Group::kLine) {
    SERIALIOCTLINFO line{};
    if ((r = dsc_GetSerialIOCtl(s, index, kSelector, &line)) == DSC_OK) {
      // Starts from the port's current rate. An unlisted rate gives -1, which remains unless a
      // baud key in this group replaces it.
      int rate_index = RateIndex(line.rate);
      uint8_t format = line.format;
      for (const Setting* m : members) {
        const auto n = static_cast<uint8_t>(m->number);
        switch (m->key.def->id) {
          case KeyId::kBaud:
            rate_index = n;
            break;
          case KeyId::kParity:
            // Each key clears only its own bits of the format byte before setting the new ones, so
            // parity, data bits and stop bits combine. Example: data-bits=8 stores 3 in the data
            // field.
            format = static_cast<uint8_t>((format & ~DSC_LINE_PARITY_MASK) | n);
            break;
          case KeyId::kDataBits:
            format = static_cast<uint8_t>((format & ~DSC_LINE_DATA_MASK) | (n - 5));
            break;
          default:
            // The default case covers kStopBits, the only remaining kind in the kLine group.
            format = static_cast<uint8_t>((format & ~DSC_LINE_STOP_TWO) | (n == 2 ? DSC_LINE_STOP_TWO : 0));
            break;
        }
      }
      // Refused before anything is written, because the set call needs a rate index as well as the
      // format.
      if (rate_index < 0) {
        out.FailText(step, "the port runs at " + std::to_string(line.rate) +
                               " bit/s, which has no rate index: give port." + std::to_string(index) + ".baud too");
        return false;
      }
      // line.option is passed back unchanged.
      r = dsc_SetSerialIOCtl(s, index, rate_index, format, line.option);
    }
  } else {
    const bool mode = group == Group::kDioMode;
    int32_t count = 0;
    // Checks the first member's channel against the device's count; the loop below checks the
    // others.
    if (!DioChannels(d, members.front()->key, &count, out)) return false;
    int32_t bits[8] = {};
    r = mode ? dsc_GetDIOMode(s, 0, count, bits) : dsc_GetDIOState(s, 0, count, bits);
    if (r == DSC_OK) {
      // end is one past the highest channel given, so channels 0 to end - 1 are written, each with
      // the value just read unless a member changed it. Example: dio.1 and dio.3 give end 4.
      int end = 0;
      for (const Setting* m : members) {
        if (m->key.index >= count) {
          out.FailText("set " + m->key.name, "the device has DIO channels 0 to " + std::to_string(count - 1));
          return false;
        }
        bits[m->key.index] = static_cast<int32_t>(m->number);
        end = std::max(end, m->key.index + 1);
      }
      r = mode ? dsc_SetDIOMode(s, 0, end, bits) : dsc_SetDIOState(s, 0, end, bits);
    }
  }
  if (r != DSC_OK) out.Fail(step, r);
  return r == DSC_OK;
}

}  // namespace

// Writes in the given order. A grouped key writes its whole group at its first appearance, and
// done stops later members from writing the same record again. The first failure stops the rest,
// and writes made before it stay on the device. Example: port.2.baud, name, port.2.parity writes
// port 2's line once with both values, then the name.
bool WriteSettings(Device& d, const std::vector<Setting>& settings, Outcome& out) {
  std::set<std::pair<Group, int>> done;
  for (const Setting& v : settings) {
    const Group g = GroupOf(v.key.def->id);
    if (g == Group::kNone) {
      if (!WriteOne(d, v, out)) return false;
      continue;
    }
    // Each port's line is a separate record, so kLine groups are keyed by port; every other group
    // is a single record per device.
    const int index = g == Group::kLine ? v.key.index : 0;
    if (!done.insert({g, index}).second) continue;
    std::vector<const Setting*> members;
    for (const Setting& m : settings) {
      // Members keep their order from settings. When a key appears twice, the later value wins
      // because WriteGroup applies it last.
      if (GroupOf(m.key.def->id) == g && (g != Group::kLine || m.key.index == index)) members.push_back(&m);
    }
    if (!WriteGroup(d, g, index, members, out)) return false;
  }
  return true;
}

}  // namespace tarnix_cli
