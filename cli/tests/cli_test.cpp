// tarnix against emulated devices on loopback: every subcommand in text and JSON, the refusals of bad input
// (with nothing sent), the failures of devices, and secrets kept out of output and the process list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "lab/lab.h"

namespace {

using cli_run::ExitCode;
using cli_run::JsonLines;
using cli_run::Tarnix;
using lab::LogEntry;
using Bytes = std::vector<uint8_t>;

// Device A's password, the pw= value in kDeviceA. SetUp writes it to the password file, and the
// tests check that it never shows up in any output.
constexpr char kPassword[] = "Sesame-9";

// A: password protected; B: none; C: answers late, for the order of results.
const std::string kDeviceA =
    "name=a,ip=127.0.0.2,app=0x80004100,model=0x4512,mac=02:00:5e:00:00:0d,devname=Hall-7,password=1,pw=Sesame-9,"
    "apname=serial-bridge";
// B has no password key, so the action tests log in to it without a password file.
const std::string kDeviceB = "name=b,ip=127.0.0.3,app=0x80004012,model=0x4512,mac=02:00:5e:00:00:0e,devname=Dock";
// C has no devname, so its reported name is its log name "c". Its delay makes it answer late.
const std::string kDeviceC = "name=c,ip=127.0.0.4,app=0x80004012,model=0x4512,mac=02:00:5e:00:00:0f,delay=60";

// Short waits, so the silent cases stay fast; generous enough for a loaded machine.
const std::vector<std::string> kTiming = {"--timeout", "400", "--retries", "2"};

// Creates a uniquely named empty file with mkstemp under TMPDIR, or under /tmp when TMPDIR is
// unset or empty, and returns only its path. The six Xs are replaced by mkstemp, and the file
// stays on disk until TearDown or the caller removes it.
std::string TempPath(const char* stem) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd >= 0) ::close(fd);
  return path;
}

// The temporary ofstream truncates the file, writes it and closes at the end of the statement, so
// the content is on disk before the path is returned.
std::string WriteTemp(const char* stem, const std::string& content) {
  const std::string path = TempPath(stem);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets its own emulator holding A, B and C on loopback addresses, so Received() shows
// only that test's traffic.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TARNIX_PASSWORD");
    std::string error;
    // The three --device specs go to one emulator process, and a start failure stops the test with
    // the emulator's error.
    devsim_ = lab::Devsim::Start({"--device", kDeviceA, "--device", kDeviceB, "--device", kDeviceC}, "", &error);
    ASSERT_NE(devsim_, nullptr) << error;
    // The password followed by a newline, as a user would save it; tarnix reads only the first
    // line.
    password_file_ = WriteTemp("tarnix-pw", std::string(kPassword) + "\n");
  }
  // Clears TARNIX_PASSWORD, because tests that set it would otherwise pass it on to the next
  // test's runs. Also removes the files listed in temp_ and the password file.
  void TearDown() override {
    ::unsetenv("TARNIX_PASSWORD");
    for (const std::string& p : temp_) std::remove(p.c_str());
    std::remove(password_file_.c_str());
  }

  // The timing flags come first, ahead of any global option or subcommand the caller gives.
  lab::internal::ProgramResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), kTiming.begin(), kTiming.end());
    return Tarnix(args);
  }
  lab::internal::ProgramResult RunLoggedIn(std::vector<std::string> args) {
    // After Run adds its flags, the order is: timing, --password-file PATH, then the caller's
    // arguments.
    args.insert(args.begin(), {"--password-file", password_file_});
    return Run(args);
  }
  // Registers the path for removal in TearDown. The file already exists, because TempPath creates
  // it.
  std::string Temp(const char* stem) {
    temp_.push_back(TempPath(stem));
    return temp_.back();
  }

  // Channel frames the device of that log name received, by command code.
  std::vector<Bytes> Frames(const std::string& device) const {
    // Keeps only non-empty datagrams that the named device received on port 4900, the channel
    // port, in the order they arrived. Search traffic to other ports is left out, so an empty
    // result means no channel command or login was sent.
    std::vector<Bytes> out;
    for (const LogEntry& e : devsim_->Received()) {
      if (e.device == device && e.local_port == 4900 && !e.bytes.empty()) out.push_back(e.bytes);
    }
    return out;
  }
  std::vector<int> Codes(const std::string& device) const {
    std::vector<int> codes;
    // The first byte of each channel frame is its command code. Frames never returns an empty
    // frame, so f[0] is always valid.
    for (const Bytes& f : Frames(device)) codes.push_back(f[0]);
    return codes;
  }

  std::unique_ptr<lab::Devsim> devsim_;
  std::string password_file_;
  std::vector<std::string> temp_;
};

// Text search prints a table in the order the addresses were given. The JSON form carries both the
// formatted and the raw IDs and versions.
TEST_F(Cli, SearchShowsVelmorasColumnsAndBriefAsksNothingButTheSearch) {
  auto r = Run({"search", "127.0.0.2", "127.0.0.3"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_NE(r.out.find("NAME"), std::string::npos);
  EXPECT_NE(r.out.find("Hall-7"), std::string::npos);
  EXPECT_NE(r.out.find("serial-bridge"), std::string::npos);
  EXPECT_NE(r.out.find("02:00:5e:00:00:0d"), std::string::npos);
  EXPECT_NE(r.out.find("Running Mode"), std::string::npos);
  EXPECT_LT(r.out.find("Hall-7"), r.out.find("Dock")) << "results in the order given";

  r = Run({"--json", "search", "127.0.0.3"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["device"], "127.0.0.3");
  EXPECT_EQ(lines[0]["ok"], true);
  EXPECT_EQ(lines[0]["name"], "Dock");
  EXPECT_EQ(lines[0]["address"], "127.0.0.3");
  EXPECT_EQ(lines[0]["mac"], "02:00:5e:00:00:0e");
  EXPECT_EQ(lines[0]["app_id"], "0x80004012");
  EXPECT_EQ(lines[0]["app_id_raw"], 0x80004012u);
  EXPECT_EQ(lines[0]["app_version"], "1.2.3");
  EXPECT_EQ(lines[0]["app_version_raw"], 0x01020300u);
  EXPECT_EQ(lines[0]["kernel_version"], "2.1.0");
  EXPECT_EQ(lines[0]["mode"], "Running Mode");

  // Counting the log first isolates the datagrams of the brief search. Each of them must start
  // with byte 1, meaning the brief form asks only the search request.
  const size_t before = devsim_->Received().size();
  r = Run({"--json", "search", "--brief", "127.0.0.3"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["direct"], true);
  EXPECT_EQ(lines[0]["model"], "0x4512");
  EXPECT_FALSE(lines[0].contains("name"));
  const auto rx = devsim_->Received();
  ASSERT_GT(rx.size(), before);
  for (size_t i = before; i < rx.size(); ++i) EXPECT_EQ(rx[i].bytes.at(0), 1) << "only search requests";
}

// info works without any password: device A is protected, yet no channel frame reaches it.
TEST_F(Cli, InfoGroupsEverythingReadableWithoutLogin) {
  auto r = Run({"info", "127.0.0.2"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  // Substrings of the grouped text report, including padded labels, the port line format and
  // counted sections.
  for (const char* part : {"Name:            Hall-7", "Network", "Time zone:       22 (UTC+00:00)", "Time server:     ntp.lan",
                           "SNMP:", "Alerts:", "Port 1 \"Port1\": 9600 8N1 RS232", "Port 2 \"Port2\"", "Interfaces",
                           "Connections (3)", "Routes (2)", "password set"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  EXPECT_TRUE(Frames("a").empty()) << "no login";

  // JSON nests the same data by group. Ports are an array in port order, so index 1 is port 2.
  r = Run({"--json", "info", "127.0.0.3"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  const auto& j = lines[0];
  EXPECT_EQ(j["name"], "Dock");
  EXPECT_EQ(j["application"]["version"], "1.2.3");
  EXPECT_EQ(j["kernel"]["password"], false);
  EXPECT_EQ(j["network"]["address"], "127.0.0.3");
  EXPECT_EQ(j["network"]["netmask"], "255.255.255.0");
  EXPECT_EQ(j["time"]["timezone_index"], 22);
  ASSERT_EQ(j["ports"].size(), 2u);
  EXPECT_EQ(j["ports"][1]["port"], 2);
  EXPECT_EQ(j["ports"][1]["baud"], 9600);
  EXPECT_EQ(j["ports"][1]["data_bits"], 8);
  EXPECT_EQ(j["ports"][1]["tcp_server"]["value0"], 4002);
  EXPECT_EQ(j["ports"][1]["tcp_client"]["values"].size(), 4u);
  EXPECT_EQ(j["connections"].size(), 3u);
  EXPECT_EQ(j["routes"].size(), 2u);
  EXPECT_EQ(j["snmp"]["texts"][1], "snmp-b");
}

// A newline is put in front of the output so the first key also matches the pattern newline, key,
// space, which only matches whole keys at the start of a line.
TEST_F(Cli, KeysListsTheCatalogue) {
  auto r = Run({"keys"});
  ASSERT_EQ(ExitCode(r), 0);
  r.out.insert(0, "\n");
  for (const char* key : {"name", "ip", "netmask", "gateway", "ip-mode", "dns", "time-server", "timezone",
                          "snmp.setting", "port.N.baud", "port.N.parity", "port.N.data-bits", "port.N.stop-bits",
                          "port.N.interface", "port.N.mode", "port.N.name", "port.N.inactivity", "dio.N.mode",
                          "dio.N.state"}) {
    EXPECT_NE(r.out.find(std::string("\n") + key + " "), std::string::npos) << key;
  }
  r = Run({"--json", "keys"});
  auto lines = JsonLines(r.out);
  // At least the 19 keys listed above, and the first catalogue entry is the text key "name".
  ASSERT_GE(lines.size(), 19u);
  EXPECT_EQ(lines[0]["key"], "name");
  EXPECT_EQ(lines[0]["type"], "text");
}

// Ten KEY=VALUE pairs give "10 setting(s) written". The --no-restart flag is not counted.
TEST_F(Cli, SetWritesWhatGetReadsBackThenSavesAndRestarts) {
  auto r = RunLoggedIn({"set", "127.0.0.2", "name=Quay-2", "port.2.baud=115200", "port.2.parity=even",
                        "port.2.stop-bits=2", "port.1.name=Crane", "snmp.text3=north", "timezone=UTC+05:30",
                        "dns=10.0.0.53,10.0.0.54", "dio.2.mode=1", "port.1.inactivity=300", "--no-restart"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_EQ(r.out, "127.0.0.2: 10 setting(s) written\n");
  auto codes = Codes("a");
  // Code 2 is save-and-restart, which --no-restart suppresses. Port 2's baud, parity and stop bits
  // are grouped into a single 0x31 command.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 2), 0) << "--no-restart";
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x31), 1) << "port 2's line settings in one command";

  // Reads the values back without logging in. timezone=UTC+05:30 comes back as index 43. Keys that
  // were not set keep their defaults: port.2.data-bits stays 8 and dio.1.mode stays 0.
  r = Run({"get", "127.0.0.2", "name", "port.2.baud", "port.2.parity", "port.2.stop-bits", "port.2.data-bits",
           "port.1.name", "snmp.text3", "timezone", "dns", "dio.2.mode", "dio.1.mode", "port.1.inactivity"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_EQ(r.out,
            "name=Quay-2\nport.2.baud=115200\nport.2.parity=even\nport.2.stop-bits=2\nport.2.data-bits=8\n"
            "port.1.name=Crane\nsnmp.text3=north\ntimezone=43\ndns=10.0.0.53,10.0.0.54\ndio.2.mode=1\ndio.1.mode=0\n"
            "port.1.inactivity=300\n");

  // In JSON, numeric settings come back as numbers and text settings as strings.
  r = Run({"--json", "get", "127.0.0.2", "port.2.baud", "name"});
  auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["settings"]["port.2.baud"], 115200);
  EXPECT_EQ(lines[0]["settings"]["name"], "Quay-2");

  // B has no password, so set works without a password file. Without --no-restart the last command
  // is save-and-restart, and the JSON line reports restarted.
  r = Run({"--json", "set", "127.0.0.3", "ip-mode=static", "gateway=127.0.0.254"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["ok"], true);
  EXPECT_EQ(lines[0]["restarted"], true);
  codes = Codes("b");
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes.back(), 2) << "save and restart last";
  // The frame matches the test message: mode 0, save and restart.
  EXPECT_EQ(Frames("b").back(), (Bytes{2, 1, 0, 2, 0, 0})) << "mode 0: save and restart";
}

// Each row is refused before anything is sent.
TEST_F(Cli, BadInputIsAUsageErrorAndNothingIsSent) {
  // Sixteen characters before the newline, one over kMaxPassword, so it is refused as too long.
  const std::string long_password = WriteTemp("tarnix-pw-long", "0123456789abcdef\n");
  temp_.push_back(long_password);
  const std::string image = WriteTemp("tarnix-image", "image");
  temp_.push_back(image);
  // The arguments and a substring that must appear in stderr.
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  // Bad addresses, keys, values, options, files, password files, missing --yes and a bad listen
  // address, each as one row.
  const std::vector<Row> rows = {
      {{"info", "1.2.3"}, "device '1.2.3': not an IPv4 address, a MAC address or all"},
      {{"info", "127.0.0.2", "300.1.1.1"}, "device '300.1.1.1'"},
      {{"info", "02:00:5e:00:00"}, "device '02:00:5e:00:00'"},
      {{"info", "02:00:5e:00:00:0g"}, "device '02:00:5e:00:00:0g'"},
      {{"info", "02:00-5e:00:00:0d"}, "device '02:00-5e:00:00:0d'"},
      {{"get", "127.0.0.2", "colour"}, "unknown key colour"},
      {{"get", "127.0.0.2", "port.17.baud"}, "key port.17.baud: port number must be 1 to 16"},
      {{"get", "127.0.0.2", "dio.8.state"}, "key dio.8.state: DIO channel must be 0 to 7"},
      {{"set", "127.0.0.2", "name"}, "expected KEY=VALUE, not name"},
      {{"set", "127.0.0.2", "name=ok", "port.1.baud=9601"}, "key port.1.baud: value '9601' not allowed"},
      {{"set", "127.0.0.2", "port.1.parity=mark"}, "key port.1.parity: value 'mark' not allowed"},
      {{"set", "127.0.0.2", "port.1.data-bits=9"}, "key port.1.data-bits"},
      {{"set", "127.0.0.2", "ip=10.0.0.255"}, "key ip: value '10.0.0.255' not allowed"},
      {{"set", "127.0.0.2", "ip=10.0.0"}, "key ip"},
      {{"set", "127.0.0.2", "netmask=255.0.255.0"}, "key netmask"},
      {{"set", "127.0.0.2", "dns=10.0.0.1,"}, "key dns"},
      {{"set", "127.0.0.2", "name=" + std::string(40, 'x')}, "key name"},
      {{"set", "127.0.0.2", "name=tab\there"}, "key name"},
      {{"set", "127.0.0.2", "port.1.name=" + std::string(16, 'p')}, "key port.1.name"},
      {{"set", "127.0.0.2", "timezone=70"}, "key timezone"},
      {{"set", "127.0.0.2", "timezone=UTC+13"}, "key timezone"},
      {{"set", "127.0.0.2", "port.1.inactivity=65536"}, "key port.1.inactivity"},
      {{"set", "127.0.0.2", "port.1.mode=-129"}, "key port.1.mode"},
      {{"set", "127.0.0.2", "dio.4.mode=1"}, "key dio.4.mode: only DIO channels 0 to 3 can be set"},
      {{"set", "127.0.0.2", "dio.1.state=2"}, "key dio.1.state"},
      {{"--timeout", "abc", "info", "127.0.0.2"}, "--timeout"},
      {{"--jobs", "0", "info", "127.0.0.2"}, "--jobs"},
      {{"--retries", "-1", "info", "127.0.0.2"}, "--retries"},
      {{"frobnicate", "127.0.0.2"}, "unknown subcommand 'frobnicate'"},
      {{"info", "127.0.0.2", "--colour"}, "unknown option --colour"},
      {{"upgrade", "127.0.0.2", "--application", "/nonexistent/image.ap"}, "/nonexistent/image.ap: No such file"},
      {{"upgrade", "127.0.0.2", "--kernel", "/tmp"}, "/tmp: is a directory"},
      {{"upgrade", "127.0.0.2", image}, "give --application, --kernel or --firmware"},
      {{"upgrade", "127.0.0.2", "--kernel", "--firmware", image}, "excludes"},
      {{"restore", "127.0.0.2", "/nonexistent/config"}, "No such file"},
      {{"-y", "bank", "write", "127.0.0.2", "1", "/nonexistent/bank"}, "No such file"},
      {{"bank", "read", "127.0.0.2", "256"}, "bank"},
      {{"backup", "127.0.0.2", "/nonexistent/dir/config"}, "/nonexistent/dir/config"},
      {{"backup", "all", "config"}, "exactly one device"},
      {{"--password-file", "/nonexistent/pw", "set", "127.0.0.2", "name=x"}, "/nonexistent/pw: No such file"},
      {{"--password-file", "/tmp", "restart", "127.0.0.2"}, "/tmp: Is a directory"},
      {{"--password-file", long_password, "restart", "127.0.0.2"}, "longer than 15 characters"},
      {{"passwd", "127.0.0.2"}, "give --new-password-file"},
      {{"erase", "127.0.0.2"}, "refusing without --yes"},
      {{"factory-reset", "127.0.0.2"}, "refusing without --yes"},
      {{"restore", "127.0.0.2", image}, "refusing without --yes"},
      {{"listen", "--address", "localhost"}, "--address localhost"},
  };
  // Every row must exit with status 2, print its message on stderr after the "tarnix: " prefix,
  // and leave stdout empty.
  for (const Row& row : rows) {
    auto r = Run(row.args);
    std::string joined;
    for (const auto& a : row.args) joined += a + " ";
    EXPECT_EQ(ExitCode(r), 2) << joined << "\n" << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << joined << "\n" << r.err;
    EXPECT_EQ(r.err.find("tarnix: "), 0u) << joined;
    EXPECT_TRUE(r.out.empty()) << joined << "\n" << r.out;
  }
  // Checked once after all rows: none of them reached the emulator.
  EXPECT_TRUE(devsim_->Received().empty()) << "a refused command sends nothing";
}

// A wrong password fails at the login step with code -5. With no password and no terminal (stdin
// is /dev/null), tarnix names the three ways to give one. An unused address fails at the search
// step with code -2.
TEST_F(Cli, DeviceFailuresNameDeviceStepAndResult) {
  ::setenv("TARNIX_PASSWORD", "wrong", 1);
  auto r = Run({"set", "127.0.0.2", "name=x"});
  EXPECT_EQ(ExitCode(r), 1);
  EXPECT_EQ(r.err, "127.0.0.2: login: wrong password (-5)\n");
  EXPECT_TRUE(r.out.empty());
  ::unsetenv("TARNIX_PASSWORD");

  r = Run({"restart", "127.0.0.2"});
  EXPECT_EQ(ExitCode(r), 1);
  EXPECT_EQ(r.err,
            "127.0.0.2: login: password needed: give --password-file or TARNIX_PASSWORD, or run on a terminal\n");

  // Calls Tarnix directly with a 100 ms wait and one retry, so the silent address fails sooner
  // than with kTiming.
  r = Tarnix({"--timeout", "100", "--retries", "1", "info", "127.0.0.9"});
  EXPECT_EQ(ExitCode(r), 1);
  EXPECT_EQ(r.err, "127.0.0.9: search: no reply (-2)\n");

  // One device failing does not hide the others; JSON says which.
  r = Tarnix({"--timeout", "100", "--retries", "1", "--json", "get", "127.0.0.9,127.0.0.3", "name"});
  EXPECT_EQ(ExitCode(r), 1);
  auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["device"], "127.0.0.9");
  EXPECT_EQ(lines[0]["ok"], false);
  EXPECT_EQ(lines[0]["error"]["step"], "search");
  EXPECT_EQ(lines[0]["error"]["code"], -2);
  EXPECT_EQ(lines[0]["error"]["text"], "no reply");
  EXPECT_EQ(lines[1]["device"], "127.0.0.3");
  EXPECT_EQ(lines[1]["settings"]["name"], "Dock");
}

// Three addresses, three jobs. The late device C is given first, so the output order must come
// from the order of arguments and not from the order of completion.
TEST_F(Cli, SeveralDevicesRunAtOnceAndPrintInTheOrderGiven) {
  // C answers every datagram 60 ms late, so with two jobs it finishes last although it is first.
  const auto start = std::chrono::steady_clock::now();
  auto r = Run({"--jobs", "3", "--json", "get", "127.0.0.4,127.0.0.2,127.0.0.3", "name", "port.1.baud"});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["device"], "127.0.0.4");
  EXPECT_EQ(lines[1]["device"], "127.0.0.2");
  EXPECT_EQ(lines[2]["device"], "127.0.0.3");
  EXPECT_EQ(lines[0]["settings"]["name"], "c");
  // A loose bound, so only a run that is serialised far beyond C's delays would fail.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// The new password is sent masked, works for the next login, and neither password appears in
// output or on the command line.
TEST_F(Cli, PasswordsNeverShowInOutputOrTheProcessList) {
  const std::string fresh = "Fresh-Pass-7";
  const std::string fresh_file = WriteTemp("tarnix-new-pw", fresh + "\n");
  temp_.push_back(fresh_file);
  // RunLoggedIn supplies the old password for the login. The new password comes from its own file.
  auto r = RunLoggedIn({"passwd", "127.0.0.2", "--new-password-file", fresh_file, "--no-restart"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_EQ(r.out, "127.0.0.2: password changed\n");
  ASSERT_FALSE(Codes("a").empty());
  EXPECT_EQ(Codes("a").back(), 17) << "the masked password command";
  // The new password must not appear in clear in any frame A received.
  for (const Bytes& f : Frames("a")) {
    const std::string bytes(f.begin(), f.end());
    EXPECT_EQ(bytes.find(fresh), std::string::npos) << "masked on the wire";
  }

  // The new password serves the next login; the old one is refused, and neither is echoed.
  ::setenv("TARNIX_PASSWORD", fresh.c_str(), 1);
  // The first login uses the new password and must succeed. The next uses the old one and must be
  // refused with status 1.
  auto ok = Run({"--json", "set", "127.0.0.2", "name=after", "--no-restart"});
  EXPECT_EQ(ExitCode(ok), 0) << ok.err;
  ::setenv("TARNIX_PASSWORD", kPassword, 1);
  auto refused = Run({"--json", "set", "127.0.0.2", "name=after", "--no-restart"});
  EXPECT_EQ(ExitCode(refused), 1);
  // No --password option exists: it is a usage error, status 2. The stderr check below also proves
  // the value was not echoed back.
  auto typed = Run({"info", "127.0.0.3", "--password", fresh});
  EXPECT_EQ(ExitCode(typed), 2) << "no password option";
  EXPECT_NE(typed.err.find("unknown option --password"), std::string::npos) << typed.err;
  // Both stdout and stderr of all four runs are searched for both passwords.
  for (const auto* run : {&r, &ok, &refused, &typed}) {
    for (const std::string* text : {&run->out, &run->err}) {
      EXPECT_EQ(text->find(fresh), std::string::npos) << *text;
      EXPECT_EQ(text->find(kPassword), std::string::npos) << *text;
    }
  }

  // While a login waits on a slow device, the command line holds the file's name, not the password.
  const std::string err_path = Temp("tarnix-err");
  // stdout and stderr both go to one file, so anything printed anywhere is checked for the
  // password.
  lab::internal::SpawnOptions spawn;
  // The file already exists from Temp, so opening it without O_CREAT succeeds. O_CLOEXEC keeps
  // this descriptor out of the child except where Spawn installs it.
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  spawn.stderr_fd = err_fd;
  spawn.stdout_fd = err_fd;
  // A restart of the late device C keeps the process alive long enough for its command line to be
  // read.
  const pid_t pid = lab::internal::Spawn({TARNIX_CLI_PATH, "--password-file", password_file_, "--timeout", "400",
                                          "restart", "127.0.0.4"},
                                         spawn, nullptr);
  ::close(err_fd);
  ASSERT_GT(pid, 0);
  // Waits up to 2000 ms for one more logged datagram, so the process is running and talking when
  // its cmdline is read.
  devsim_->WaitReceived(devsim_->Received().size() + 1, 2000);
  // /proc/PID/cmdline holds the arguments separated by NULs; a find works on it as one byte
  // string.
  const std::string cmdline = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
  int status = 0;
  // The child is reaped before the checks, and cmdline was captured while it still ran.
  ASSERT_TRUE(lab::internal::WaitExit(pid, 20'000, &status));
  EXPECT_NE(cmdline.find("--password-file"), std::string::npos) << "read while it ran";
  EXPECT_EQ(cmdline.find(kPassword), std::string::npos);
  EXPECT_EQ(ReadAll(err_path).find(kPassword), std::string::npos);
}

// Each action on B sends challenge 0 and login 1 first, then its own codes. The stdout line names
// what was done.
TEST_F(Cli, ActionsLogInAndSendTheirCommands) {
  struct Row {
    std::string command;
    std::vector<int> codes;  // after the challenge (0) and the login (1)
    std::string said;
  };
  const std::vector<Row> rows = {
      {"restart", {2}, "127.0.0.3: restarting\n"},
      {"factory-reset", {23, 2}, "127.0.0.3: factory settings saved, restarting\n"},
      {"erase", {29, 2}, "127.0.0.3: configuration erased, restarting\n"},
  };
  for (const Row& row : rows) {
    const size_t before = Codes("b").size();
    auto r = Run({"--yes", row.command, "127.0.0.3"});
    ASSERT_EQ(ExitCode(r), 0) << row.command << ": " << r.err;
    EXPECT_EQ(r.out, row.said);
    const auto codes = Codes("b");
    // Only the codes sent by this run, taken from the count saved before it.
    std::vector<int> sent(codes.begin() + static_cast<long>(before), codes.end());
    std::vector<int> want{0, 1};
    want.insert(want.end(), row.codes.begin(), row.codes.end());
    EXPECT_EQ(sent, want) << row.command;
  }
  const auto frames = Frames("b");
  // The last row is erase, so the frame before the final save-and-restart is the erase command;
  // the test message names it bank 0.
  EXPECT_EQ(frames[frames.size() - 2], (Bytes{29, 1, 0, 1, 0})) << "erase bank 0";
  EXPECT_EQ(frames.back(), (Bytes{2, 1, 0, 2, 0, 0}));

  // -y works as --yes, and the JSON form reports ok.
  auto r = Run({"--json", "-y", "erase", "127.0.0.3"});
  ASSERT_EQ(ExitCode(r), 0);
  EXPECT_EQ(JsonLines(r.out).at(0)["ok"], true);
}

// An image with the emulator's version header: once stored, the device reports the new version.
std::string VersionedImage(uint32_t version, const std::string& name, size_t size) {
  // Layout: a four-character tag, the version least significant byte first, the name padded with
  // NULs to 40 bytes, then a filler byte up to `size`. For 0x02050100 the version bytes are 00 01
  // 05 02, which the device reports as "2.5.1"; with size 20000 there are 48 header bytes and
  // 19952 filler bytes.
  std::string image = "TDVI";
  for (int i = 0; i < 4; ++i) image += static_cast<char>(version >> (8 * i));
  std::string field = name;
  field.resize(40, '\0');
  image += field;
  image.resize(size, '\x5a');
  return image;
}

// Progress lines go to stderr with device and step, and only the final result goes to stdout.
TEST_F(Cli, UpgradeShowsProgressAndTheDeviceReportsTheNewVersion) {
  const std::string image = WriteTemp("tarnix-app", VersionedImage(0x02050100, "new-bridge", 20000));
  temp_.push_back(image);
  auto r = RunLoggedIn({"upgrade", "127.0.0.2", "--application", image});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_EQ(r.out, "127.0.0.2: application image stored\n");
  EXPECT_NE(r.err.find("127.0.0.2: upgrade: sending 50%\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("127.0.0.2: upgrade: sending 100%\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("127.0.0.2: upgrade: storing 100%\n"), std::string::npos) << r.err;

  // The next search shows the version and name from the uploaded header.
  r = Run({"--json", "search", "127.0.0.2"});
  auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["app_version"], "2.5.1");
  EXPECT_EQ(lines[0]["app_name"], "new-bridge");

  // An unnamed 3000-byte kernel image. The get afterwards shows the device still answers.
  const std::string kernel = WriteTemp("tarnix-rom", VersionedImage(0x03000000, "", 3000));
  temp_.push_back(kernel);
  r = RunLoggedIn({"--json", "upgrade", "127.0.0.2", "--kernel", kernel});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["image"], "kernel");
  r = Run({"get", "127.0.0.2", "name"});
  EXPECT_EQ(ExitCode(r), 0);
}

// A separate emulator whose device takes 20 s to store an upload, so the interrupt arrives during
// the store.
TEST_F(Cli, CtrlCCancelsAnUploadAndSaysSo) {
  std::string error;
  auto slow = lab::Devsim::Start({"--device", "name=slow,ip=127.0.0.5,app=0x80004012,model=0x4512,upload_store_ms=20000"},
                                 "", &error);
  ASSERT_NE(slow, nullptr) << error;
  // 4096 bytes with no version header.
  const std::string image = WriteTemp("tarnix-slow", std::string(4096, 'i'));
  temp_.push_back(image);
  const std::string err_path = Temp("tarnix-err");
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  lab::internal::SpawnOptions spawn;
  spawn.stderr_fd = err_fd;
  const pid_t pid = lab::internal::Spawn({TARNIX_CLI_PATH, "upgrade", "127.0.0.5", "--application", image}, spawn,
                                         nullptr);
  ::close(err_fd);
  ASSERT_GT(pid, 0);
  // Interrupted while the device stores the image: every byte has gone.
  bool stored = false;
  // Polls the emulator log every 10 ms, at most 500 times (about 5 s), for a marker beginning
  // "stored:". rfind with position 0 is a prefix test.
  for (int i = 0; i < 500 && !stored; ++i) {
    for (const LogEntry& e : slow->Received()) stored |= e.marker.rfind("stored:", 0) == 0;
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stored);
  const auto start = std::chrono::steady_clock::now();
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_TRUE(lab::internal::WaitExit(pid, 10'000, &status));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "not the 20 s the device takes";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = ReadAll(err_path);
  EXPECT_NE(err.find("127.0.0.5: upgrade: cancelled (-4)\n"), std::string::npos) << err;
}

// Round trips for backup and restore, log, and bank write, read and erase, all on B without a
// password.
TEST_F(Cli, BackupRestoreLogAndBanksRoundTrip) {
  const std::string config = Temp("tarnix-config");
  auto r = Run({"backup", "127.0.0.3", config});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  const std::string first = ReadAll(config);
  ASSERT_EQ(first.size(), 1024u) << "the emulator's default configuration";
  // The emulator's default byte 1 is 1*31+7 = 38.
  EXPECT_EQ(static_cast<uint8_t>(first[1]), 38) << "byte i = i*31+7";
  EXPECT_EQ(r.out, "127.0.0.3: 1024 bytes of configuration written to " + config + "\n");

  // A configuration that ends in zero bytes comes back whole.
  std::string uploaded(3000, '\0');
  // The first 2000 bytes are i*7 truncated to a char, and the last 1000 are zero. The backup must
  // return all 3000 bytes, with the trailing zeros intact.
  for (size_t i = 0; i < 2000; ++i) uploaded[i] = static_cast<char>(i * 7);
  const std::string source = WriteTemp("tarnix-upload", uploaded);
  temp_.push_back(source);
  r = Run({"--json", "--yes", "restore", "127.0.0.3", source});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_EQ(JsonLines(r.out).at(0)["bytes"], 3000);
  r = Run({"--json", "backup", "127.0.0.3", config});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_EQ(JsonLines(r.out).at(0)["bytes"], 3000);
  EXPECT_EQ(ReadAll(config), uploaded);

  // The log goes to stdout as 1500 bytes plus a closing newline. When a file is named, it gets
  // exactly the 1500 bytes and no newline.
  r = Run({"log", "127.0.0.3"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_EQ(r.out.rfind("log line 000001\n", 0), 0u);
  EXPECT_EQ(r.out.size(), 1501u) << "1500 bytes and a closing newline";
  const std::string log_file = Temp("tarnix-log");
  r = Run({"--json", "log", "127.0.0.3", log_file});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_EQ(ReadAll(log_file).size(), 1500u);

  // Writing 10 bytes to bank 7 and reading it back gives the full 32768-byte bank starting with
  // those bytes. After erase, the JSON data field is 65536 '0' characters, twice the bank size.
  const std::string bank_data = WriteTemp("tarnix-bank", "bank seven");
  temp_.push_back(bank_data);
  r = Run({"-y", "bank", "write", "127.0.0.3", "7", bank_data});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_EQ(r.out, "127.0.0.3: 10 bytes written to bank 7\n");
  const std::string bank_out = Temp("tarnix-bank-out");
  r = Run({"bank", "read", "127.0.0.3", "7", bank_out});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  const std::string read = ReadAll(bank_out);
  ASSERT_EQ(read.size(), 32768u);
  EXPECT_EQ(read.substr(0, 10), "bank seven");
  r = Run({"-y", "bank", "erase", "127.0.0.3", "7"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  r = Run({"--json", "bank", "read", "127.0.0.3", "7"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_EQ(JsonLines(r.out).at(0)["data"], std::string(65536, '0'));
}

TEST_F(Cli, ListenPrintsEachReport) {
  std::string error;
  auto reporter = lab::Devsim::Start(
      {"--device", "name=rep,ip=127.0.0.6,app=0x80004012,model=0x4512,devname=Yard-1,report_to=127.0.0.1:4802,"
                   "report_every=50"},
      "", &error);
  ASSERT_NE(reporter, nullptr) << error;
  auto r = Tarnix({"listen", "--count", "2"}, 10'000);
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  EXPECT_EQ(r.out.rfind("Yard-1  127.0.0.6:4800  channel 127.0.0.6:4900  application ID 0x80004012", 0), 0u)
      << r.out;

  r = Tarnix({"--json", "listen", "4802", "--count", "1"}, 10'000);
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["name"], "Yard-1");
  EXPECT_EQ(lines[0]["address"], "127.0.0.6");
  EXPECT_EQ(lines[0]["model"], "0x4512");
}

// tarnix on a terminal of its own (a pseudo-terminal that becomes its controlling one), answered as a user would:
// each time the output so far ends with a prompt, the answer is typed.
class Terminal {
 public:
  // Opens a pseudo-terminal master. The child calls setsid and then opens the slave, so the slave
  // becomes the new session's controlling terminal, and puts it on stdin, stdout and stderr. The
  // child exits with 126 when the slave cannot be opened and 127 when exec fails. Any setup
  // failure leaves ok() false.
  explicit Terminal(const std::vector<std::string>& args) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string slave = ::ptsname(master_);
    std::vector<std::string> argv{TARNIX_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // execv needs a NULL-terminated char* array; its pointers point into argv, which lives past
    // the fork and the exec.
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int fd = ::open(slave.c_str(), O_RDWR);  // the session's controlling terminal
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
  }
  // A child that Finish did not see exit is terminated with a 1000 ms grace period, then the
  // master is closed.
  ~Terminal() {
    if (pid_ > 0 && !exited_) lab::internal::Terminate(pid_, 1000);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0 && pid_ > 0; }

  // Reads until the output ends with `prompt` (then types `answer`) or the program ends; bounded in time.
  bool Answer(const std::string& prompt, const std::string& answer) {
    if (!ReadUntil(prompt)) return false;
    // Fails unless the whole answer is written in one call.
    return ::write(master_, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
  }
  // Everything printed, and the exit status, once it has ended.
  int Finish() {
    // An empty prompt never matches, so this reads until the terminal returns EOF or an error, or
    // until 10 s pass.
    ReadUntil("");
    int status = 0;
    exited_ = lab::internal::WaitExit(pid_, 10'000, &status);
    // -1 when the child does not exit within 10 s or ends by a signal.
    return exited_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& seen() const { return seen_; }

 private:
  // Before each read it checks whether the output so far ends with the prompt; a prompt followed
  // by more output does not count. Reads are polled 100 ms at a time within 10 s. With an empty
  // prompt it returns true only when reading ends.
  bool ReadUntil(const std::string& prompt) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!prompt.empty() && seen_.size() >= prompt.size() &&
          seen_.compare(seen_.size() - prompt.size(), prompt.size(), prompt) == 0) {
        return true;
      }
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return prompt.empty();  // EIO once the program has closed the terminal
      seen_.append(buf, static_cast<size_t>(n));
    }
    return false;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string seen_;
};

// A terminal prompt is used for the login password, and the typed password must not be echoed.
// Erase asks first, and answering "n" exits with status 1. passwd asks for the new password twice.
TEST_F(Cli, OnATerminalThePasswordIsAskedWithoutEchoAndDestructiveCommandsAsk) {
  {
    Terminal t({"--timeout", "400", "restart", "127.0.0.2"});
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.Answer("Device password: ", std::string(kPassword) + "\n")) << t.seen();
    EXPECT_EQ(t.Finish(), 0) << t.seen();
    EXPECT_NE(t.seen().find("127.0.0.2: restarting"), std::string::npos) << t.seen();
    EXPECT_EQ(t.seen().find(kPassword), std::string::npos) << "not echoed: " << t.seen();
  }
  {
    Terminal t({"erase", "127.0.0.3"});
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.Answer("Erase the configuration of 127.0.0.3? [y/N] ", "n\n")) << t.seen();
    EXPECT_EQ(t.Finish(), 1) << t.seen();
    // Nothing has reached B yet in this test, so its frame list must still be empty after the
    // refusal.
    EXPECT_TRUE(Frames("b").empty()) << "declined: nothing sent";
  }
  {
    const std::string fresh = "Typed-Twice-1";
    Terminal t({"--timeout", "400", "passwd", "127.0.0.3", "--no-restart"});
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.Answer("New password: ", fresh + "\n")) << t.seen();
    ASSERT_TRUE(t.Answer("New password again: ", fresh + "\n")) << t.seen();
    EXPECT_EQ(t.Finish(), 0) << t.seen();
    EXPECT_EQ(t.seen().find(fresh), std::string::npos) << t.seen();
    EXPECT_EQ(Codes("b").back(), 17);
  }
}

// The help text must list exit statuses. Each line under "Subcommands:", up to the first empty
// line, must have a "*name*" entry at the start of a line in the man page source, and there must
// be 15 such lines.
TEST(CliHelp, DocumentsTheExitStatus) {
  auto r = Tarnix({"--help"});
  EXPECT_EQ(ExitCode(r), 0);
  EXPECT_NE(r.out.find("Exit status:"), std::string::npos);
  EXPECT_NE(r.out.find("2  usage error"), std::string::npos);
  // Every subcommand the program lists has its entry in the man page.
  const std::string man = ReadAll(TARNIX_MAN_SOURCE);
  const size_t listed = r.out.find("Subcommands:");
  ASSERT_NE(listed, std::string::npos);
  std::istringstream lines(r.out.substr(listed));
  std::string line;
  std::getline(lines, line);
  int subcommands = 0;
  while (std::getline(lines, line) && !line.empty()) {
    // The name runs from column 2 to the next space, so "  search  ..." gives "search".
    const std::string name = line.substr(2, line.find(' ', 2) - 2);
    EXPECT_NE(man.find("\n*" + name + "*"), std::string::npos) << name;
    ++subcommands;
  }
  EXPECT_EQ(subcommands, 15);

  // Subcommand help exits with status 0 and lists that subcommand's options.
  r = Tarnix({"set", "--help"});
  EXPECT_EQ(ExitCode(r), 0);
  EXPECT_NE(r.out.find("--no-restart"), std::string::npos);
}

}  // namespace
