// tarnix in the network lab: the forms that need a broadcast search (MAC addresses and `all`), one device outside
// the workstation's subnet, reached through the library's temporary entries.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cli_run.h"
#include "lab/lab.h"

namespace {

using cli_run::ExitCode;
using cli_run::JsonLines;
using lab::Lab;

// Every run gets these flags: a 200 ms wait and one retry, so the unknown MAC in the second test
// gives up quickly.
const std::vector<std::string> kTiming = {"--timeout", "200", "--retries", "1"};

// Two emulated devices, one in the workstation's subnet (10.77.0.x) and one outside it
// (192.168.77.x), so a device can only be found by broadcast.
class CliLab : public ::testing::Test {
 protected:
  void SetUp() override {
    LAB_OR_SKIP(lab_);
    // Each reports the MAC of its interface, as a real device does; the neighbour entry for the outside device
    // is made with it.
    near_mac_ = Mac("dev1");
    // The outside device's MAC is read before its emulator starts and is passed in its key list,
    // so the MAC the test later looks up is the one the device reports.
    far_mac_ = Mac("outside");
    Start("dev1", "name=near,ip=10.77.0.2,app=0x80004012,model=0x4512,devname=Near,bcast=1,mac=" + near_mac_);
    Start("outside", "name=far,ip=192.168.77.2,app=0x80004012,model=0x4512,devname=Far,bcast=1,mac=" + far_mac_);
  }

  // Reads the MAC from sysfs on that lab host and strips the trailing newline and spaces, so it
  // can go into a key list and a device argument unchanged.
  std::string Mac(const std::string& host) {
    std::string mac = lab_->Run(host, "cat /sys/class/net/eth0/address");
    while (!mac.empty() && (mac.back() == '\n' || mac.back() == ' ')) mac.pop_back();
    return mac;
  }
  void Start(const std::string& host, const std::string& keys) {
    std::string error;
    ASSERT_NE(lab_->StartDevsim(host, {"--device", keys}, &error), nullptr) << error;
  }
  // The timing flags go before the caller's arguments. The InWorkstation guard lives until tarnix
  // returns, so the program runs as the workstation.
  lab::internal::ProgramResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), kTiming.begin(), kTiming.end());
    Lab::InWorkstation inside(*lab_);
    return cli_run::Tarnix(args);
  }

  std::unique_ptr<Lab> lab_;
  std::string near_mac_, far_mac_;
};

// A search with no address must find both devices, and the one outside the subnet must be reported
// as reached by broadcast rather than directly.
TEST_F(CliLab, BroadcastSearchAndAllReachEveryDevice) {
  auto r = Run({"--json", "search"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  std::set<std::string> names;
  for (const auto& l : lines) {
    names.insert(l["name"]);
    EXPECT_EQ(l["ok"], true);
  }
  EXPECT_EQ(names, (std::set<std::string>{"Near", "Far"}));

  r = Run({"search", "--brief"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_NE(r.out.find("192.168.77.2"), std::string::npos);
  // The brief form ends each row with its direct column, so " no\n" is a device found by
  // broadcast.
  EXPECT_NE(r.out.find(" no\n"), std::string::npos) << "found by broadcast: not direct";

  r = Run({"--json", "--jobs", "2", "info", "all"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_EQ(l["ports"].size(), 2u);
}

// Colon and dash forms of a MAC are both accepted. The output follows the order given, Far before
// Near. Afterwards no route and no permanent neighbour entry for the far address may remain.
TEST_F(CliLab, MacAddressesFindTheirDeviceAndTheTemporaryEntriesGo) {
  std::string dashed = near_mac_;
  // Turns colons into dashes, so a:b:c becomes a-b-c.
  for (char& c : dashed) c = c == ':' ? '-' : c;
  auto r = Run({"get", far_mac_ + "," + dashed, "name", "ip"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_EQ(r.out, "name=Far\nip=192.168.77.2\nname=Near\nip=10.77.0.2\n");
  EXPECT_EQ(lab_->Run("ws", "ip route show table all | grep 192.168.77.2"), "");
  EXPECT_EQ(lab_->Run("ws", "ip neigh show 192.168.77.2 | grep PERMANENT"), "");

  // An unknown MAC makes the run exit with status 1 and is named with its search step. The second
  // device still answers, and the JSON lines keep the order given.
  r = Run({"--json", "get", "02:00:00:00:00:99," + far_mac_, "name"});
  EXPECT_EQ(ExitCode(r), 1);
  EXPECT_EQ(r.err, "02:00:00:00:00:99: search: not found\n");
  auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["ok"], false);
  EXPECT_EQ(lines[1]["settings"]["name"], "Far");
}

}  // namespace
