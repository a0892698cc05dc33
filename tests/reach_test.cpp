// The temporary neighbour entry and host route, written into the lab's
// workstation namespace only: every test enters it before the library touches
// a table, so the machine's own tables are never edited. The decoders of the
// kernel's replies are fed built datagrams, well-formed and not.
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lab/lab.h"
#include "platform/linux_rtnetlink.h"
#include "platform/netroute.h"
#include "platform/platform.h"
#include "reach.h"
#include "support/outside.h"
#include "tarnix.h"

namespace {

using lab::Lab;
using tarnix::reach::TemporaryEntries;

// The device and local addresses every bracket here uses. The device sits outside the
// workstation's subnet, and kLocal is the workstation's own address on eth0.
const uint32_t kDevice = Lab::Addr("192.168.77.2");
const uint32_t kLocal = Lab::Addr("10.77.0.1");
constexpr uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x04};
// These are the exact lines that `ip neigh` and `ip route` print for the two entries a bracket for
// Record(kDevice, kLocal) writes. One is a permanent neighbour on eth0 with kMac. The other is a
// static link-scope host route with source kLocal and metric 20.
const std::string kOurNeighbour = "192.168.77.2 dev eth0 lladdr 02:00:5e:10:00:04 PERMANENT";
const std::string kOurRoute = "192.168.77.2 dev eth0 proto static scope link src 10.77.0.1 metric 20";

// reported_ip is set equal to device_ip. Every field not set here stays zero from the
// value-initialisation of d.
DSINFO Record(uint32_t device_ip, uint32_t local_ip, uint8_t flags = 0, const uint8_t* mac = kMac) {
  DSINFO d{};
  d.flags = flags;
  d.reported_ip = device_ip;
  d.device_ip = device_ip;
  d.local_ip = local_ip;
  std::memcpy(d.mac, mac, sizeof d.mac);
  return d;
}

// Splits command output into a set of lines, trimming trailing spaces and dropping blank lines.
// Row order stops mattering, a padded line still matches the constants above, and duplicate lines
// collapse into one.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) out.insert(line);
  }
  return out;
}

// Set difference: Minus({x, y}, {y}) is {x}. Entries of b that are missing from a are ignored.
std::set<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  for (const std::string& s : a)
    if (!b.contains(s)) out.insert(s);
  return out;
}

// A snapshot of the permanent IPv4 neighbours and all IPv4 routes. The defaulted == compares both
// sets, and operator<< lets a failing expectation print the whole snapshot.
struct Tables {
  std::set<std::string> neighbours;
  std::set<std::string> routes;
  bool operator==(const Tables&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tables& t) {
  os << "neighbours:";
  for (const std::string& s : t.neighbours) os << "\n  " << s;
  os << "\nroutes:";
  for (const std::string& s : t.routes) os << "\n  " << s;
  return os;
}

class Reach : public ::testing::Test {
 protected:
  void SetUp() override { LAB_OR_SKIP(lab_); }

  // "nud permanent" keeps neighbours learned from traffic out of the snapshot, so two reads differ
  // only by permanent entries. "table all" also covers routes outside the main table.
  Tables ReadTables() const {
    return {Lines(lab_->Run("ws", "ip -4 neigh show nud permanent")),
            Lines(lab_->Run("ws", "ip -4 route show table all"))};
  }
  // Runs an `ip` command in the workstation and tells whether it succeeded.
  bool WsIp(const std::string& args) const { return lab_->Run("ws", "ip " + args + " && echo ok") == "ok\n"; }

  std::unique_ptr<Lab> lab_;
};

TEST_F(Reach, BracketHoldsBothEntriesForItsLifetime) {
  // The guard is declared before the bracket, so it is still in force when the bracket's
  // destructor removes the entries.
  Lab::InWorkstation inside(*lab_);
  const Tables before = ReadTables();
  {
    TemporaryEntries bracket(Record(kDevice, kLocal));
    const Tables during = ReadTables();
    // Minus allows entries that already existed. Only the additions must be exactly our one
    // neighbour and one route.
    EXPECT_EQ(Minus(during.neighbours, before.neighbours), std::set<std::string>{kOurNeighbour}) << during;
    EXPECT_EQ(Minus(during.routes, before.routes), std::set<std::string>{kOurRoute}) << during;
    // Writing our host route must not displace any route that was already there.
    EXPECT_TRUE(Minus(before.routes, during.routes).empty()) << during;
  }
  // Whole-table equality shows the closed bracket left neither entry behind and restored nothing
  // it had not taken.
  EXPECT_EQ(ReadTables(), before);
}

// Each case is a record for which the bracket writes nothing. The tables must match the snapshot
// both while the bracket lives and after it closes.
TEST_F(Reach, RecordsThatNeedNoOrAllowNoEntriesLeaveTheTablesAlone) {
  const struct {
    const char* what;
    DSINFO device;
  } cases[] = {
      {"direct flag set", Record(kDevice, kLocal, DSC_FLAG_DIRECT)},
      {"local address of no interface", Record(kDevice, Lab::Addr("10.99.0.1"))},
      {"device address 0", Record(0, kLocal)},
      {"device address 255.255.255.255", Record(0xffffffffu, kLocal)},
      {"local address 0", Record(kDevice, 0)},
      {"local address 255.255.255.255", Record(kDevice, 0xffffffffu)},
  };
  Lab::InWorkstation inside(*lab_);
  const Tables before = ReadTables();
  // The snapshot is taken once, so each case must also leave nothing behind for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TemporaryEntries bracket(c.device);
      EXPECT_EQ(ReadTables(), before);
    }
    EXPECT_EQ(ReadTables(), before);
  }
}

// Routes to the device address that differ from ours in one respect (all but
// the first are, like ours, of protocol "static"). Those with our metric cannot
// exist before the bracket (writing ours replaces them), so they are put in
// front of ours while it lives, where a loose removal would take them first.
TEST_F(Reach, RemovalTakesOnlyTheRouteItWrote) {
  const struct {
    const char* what;
    const char* route;
    bool before_bracket;
  } cases[] = {
      {"gateway and another metric", "192.168.77.2/32 via 10.77.0.254 dev eth0 metric 5", true},
      {"another metric", "192.168.77.2/32 dev eth0 proto static scope link src 10.77.0.1 metric 5", true},
      {"another mask", "192.168.77.2/31 dev eth0 proto static scope link src 10.77.0.1 metric 20", true},
      {"another interface", "192.168.77.2/32 dev lo proto static scope link src 10.77.0.1 metric 20", false},
      {"a gateway", "192.168.77.2/32 via 10.77.0.254 dev eth0 proto static src 10.77.0.1 metric 20", false},
      {"no preferred source", "192.168.77.2/32 dev eth0 proto static scope link metric 20", false},
  };
  Lab::InWorkstation inside(*lab_);
  const Tables baseline = ReadTables();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // `route add` puts these cases in place before the bracket exists. The other cases are
    // prepended only after our route is written, where they sit ahead of it.
    if (c.before_bracket) {
      ASSERT_TRUE(WsIp(std::string("route add ") + c.route));
    }
    std::set<std::string> foreign;
    {
      TemporaryEntries bracket(Record(kDevice, kLocal));
      if (!c.before_bracket) {
        ASSERT_TRUE(WsIp(std::string("route prepend ") + c.route));
      }
      const Tables during = ReadTables();
      // foreign is whatever is new since the baseline except our route. That should be exactly the
      // route this case added.
      foreign = Minus(Minus(during.routes, baseline.routes), {kOurRoute});
      // Exactly one foreign route proves the case's route really coexists with ours. An ASSERT
      // here ends the test before cleanup could mix the cases up.
      ASSERT_EQ(foreign.size(), 1u) << during;
      EXPECT_TRUE(during.routes.contains(kOurRoute)) << during;
    }
    const Tables after = ReadTables();
    // After the bracket closes, only the foreign route remains above the baseline. Ours is gone
    // and the look-alike is kept.
    EXPECT_EQ(Minus(after.routes, baseline.routes), foreign) << after;
    EXPECT_EQ(after.neighbours, baseline.neighbours) << after;
    // The case's route is deleted and the baseline checked before the next case, so no case
    // inherits another's route.
    ASSERT_TRUE(WsIp(std::string("route del ") + c.route));
    ASSERT_EQ(ReadTables(), baseline);
  }
}

// Sends one search request to the device from the workstation's address and
// returns the length of the reply, or nothing when none came in time.
std::optional<size_t> SearchReplyLength(uint32_t timeout_ms) {
  using tarnix::platform::UdpSocket;
  UdpSocket socket = UdpSocket::open();
  // Binding to kLocal makes the request's source the workstation's address, so the device's reply
  // has to find its way back to kLocal.
  if (!socket.valid() || !socket.bind(kLocal, 0)) return std::nullopt;
  const uint8_t request[8] = {0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
  if (!socket.send_to(kDevice, 4800, request, sizeof request)) return std::nullopt;
  const UdpSocket* set[] = {&socket};
  // Any result other than 0, the position of the only socket in the set, counts as no reply within
  // timeout_ms.
  if (tarnix::platform::first_readable(set, timeout_ms) != 0) return std::nullopt;
  uint8_t reply[512];
  size_t len = 0;
  uint32_t from = 0;
  uint16_t port = 0;
  if (socket.recv_from(reply, sizeof reply, &len, &from, &port) != tarnix::platform::RecvStatus::kOk) {
    return std::nullopt;
  }
  // A datagram from any other address or port is not the device's reply and yields nothing.
  if (from != kDevice || port != 4800) return std::nullopt;
  return len;
}

TEST_F(Reach, EntriesMakeTheOutOfSubnetDeviceReachable) {
  // The outside device's MAC as text, parsed into six bytes so the neighbour entry can point at
  // it. The ASSERT on 6 stops the test on a partial parse.
  const std::string mac_text = test_support::OutsideMac(*lab_);
  uint8_t mac[6];
  ASSERT_EQ(std::sscanf(mac_text.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &mac[0], &mac[1], &mac[2], &mac[3],
                        &mac[4], &mac[5]),
            6)
      << mac_text;
  std::string error;
  // A null emulator means the start failed, and error then holds the reason.
  ASSERT_NE(lab_->StartDevsim("outside", {"--device", test_support::OutsideKeys(mac_text)}, &error), nullptr) << error;

  Lab::InWorkstation inside(*lab_);
  // Without the entries no reply may come within 300 ms. Otherwise the reply inside the bracket
  // would prove nothing.
  EXPECT_EQ(SearchReplyLength(300), std::nullopt) << "reachable without the entries";
  {
    TemporaryEntries bracket(Record(kDevice, kLocal, 0, mac));
    // With both entries in place the device must answer within 2000 ms, with a 24-byte reply.
    EXPECT_EQ(SearchReplyLength(2000), std::optional<size_t>(24));
  }
  EXPECT_EQ(SearchReplyLength(300), std::nullopt) << "still reachable after the bracket";
}

// 8 threads each open and close 50 brackets for one device, 400 in all, overlapping in any order.
TEST_F(Reach, ParallelBracketsForOneDeviceLeaveNothingBehind) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  Lab::InWorkstation inside(*lab_);
  const Tables before = ReadTables();
  {
    // Threads started here inherit the workstation namespace.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([] {
        const DSINFO device = Record(kDevice, kLocal);
        // Each round constructs a bracket and destroys it at once, at the end of the loop body.
        for (int i = 0; i < kRounds; ++i) TemporaryEntries bracket(device);
      });
    }
  }
  // The jthread vector joined every thread at the closing brace above, so this reads the tables
  // after all 400 brackets have closed.
  EXPECT_EQ(ReadTables(), before);
}

// Overlapping exchanges with one device share its entries: the first bracket
// to close must not take them from the one still waiting for its reply.
TEST_F(Reach, OverlappingBracketsKeepTheEntriesUntilTheLastCloses) {
  Lab::InWorkstation inside(*lab_);
  const Tables before = ReadTables();
  // Held by unique_ptr so it can be closed at a chosen point, after the other brackets, with
  // reset().
  auto first = std::make_unique<TemporaryEntries>(Record(kDevice, kLocal));
  {
    // Opens and closes entirely inside first's lifetime.
    TemporaryEntries second(Record(kDevice, kLocal));
  }
  // The entries must still be present after second has closed, because first is still open.
  const Tables during = ReadTables();
  EXPECT_EQ(Minus(during.neighbours, before.neighbours), std::set<std::string>{kOurNeighbour}) << during;
  EXPECT_EQ(Minus(during.routes, before.routes), std::set<std::string>{kOurRoute}) << during;
  {
    // A bracket for another device address writes and removes its own entries only.
    TemporaryEntries other(Record(Lab::Addr("192.168.77.3"), kLocal));
  }
  EXPECT_EQ(ReadTables(), during) << "another device's bracket leaves these entries alone";
  // Closing the last bracket for the device removes both entries.
  first.reset();
  EXPECT_EQ(ReadTables(), before);
}

// Each step's outcome as the table handle reports it: a write the kernel
// refuses is false, so the bracket never takes a failure for success.
TEST_F(Reach, TablesReportWhatTheKernelDid) {
  using tarnix::platform::HostRoute;
  using tarnix::platform::LocalInterface;
  Lab::InWorkstation inside(*lab_);
  // Reads an interface's index from sysfs inside the workstation. std::stoul throws if the output
  // is not a number.
  const auto index_of = [&](const char* ifname) {
    return static_cast<uint32_t>(std::stoul(lab_->Run("ws", std::string("cat /sys/class/net/") + ifname + "/ifindex")));
  };
  const uint32_t eth0 = index_of("eth0");
  const uint32_t lo = index_of("lo");

  const struct {
    const char* address;
    std::optional<LocalInterface> want;
  } lookups[] = {
      {"10.77.0.1", LocalInterface{eth0, Lab::Addr("255.255.255.0")}},
      {"127.0.0.1", LocalInterface{lo, Lab::Addr("255.0.0.0")}},
      {"10.77.0.2", std::nullopt},
      {"10.99.0.1", std::nullopt},
  };
  for (const auto& c : lookups) {
    SCOPED_TRACE(c.address);
    // Each lookup uses a fresh handle, checked with valid() before it is used.
    tarnix::platform::Tables step;
    ASSERT_TRUE(step.valid());
    const std::optional<LocalInterface> got = step.interface_of(Lab::Addr(c.address));
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->index, c.want->index);
      EXPECT_EQ(got->netmask, c.want->netmask);
    }
  }

  // In order: each step leaves the tables as the next one expects.
  constexpr uint32_t kNoInterface = 999999;
  // Built from the same values as kOurRoute.
  const HostRoute ours{kDevice, eth0, kLocal, 20};
  const HostRoute nowhere{kDevice, kNoInterface, kLocal, 20};
  // Writing twice succeeds both times, because a write replaces the existing entry. Removing twice
  // fails the second time, because the kernel refuses to remove an entry that is not there.
  const struct {
    const char* what;
    std::function<bool(tarnix::platform::Tables&)> step;
    bool want;
  } steps[] = {
      {"write the neighbour", [&](auto& t) { return t.set_permanent_neighbour(eth0, kDevice, kMac); }, true},
      {"overwrite the neighbour", [&](auto& t) { return t.set_permanent_neighbour(eth0, kDevice, kMac); }, true},
      {"write the route", [&](auto& t) { return t.set_host_route(ours); }, true},
      {"overwrite the route", [&](auto& t) { return t.set_host_route(ours); }, true},
      {"remove the route", [&](auto& t) { return t.delete_host_route(ours); }, true},
      {"remove the route again", [&](auto& t) { return t.delete_host_route(ours); }, false},
      {"remove the neighbour", [&](auto& t) { return t.delete_neighbour(eth0, kDevice); }, true},
      {"remove the neighbour again", [&](auto& t) { return t.delete_neighbour(eth0, kDevice); }, false},
      {"neighbour on no interface", [&](auto& t) { return t.set_permanent_neighbour(kNoInterface, kDevice, kMac); },
       false},
      {"route on no interface", [&](auto& t) { return t.set_host_route(nowhere); }, false},
  };
  const Tables before = ReadTables();
  for (const auto& c : steps) {
    SCOPED_TRACE(c.what);
    // Each step gets its own handle, but the steps share the kernel tables, so their order
    // matters.
    tarnix::platform::Tables step;
    EXPECT_EQ(c.step(step), c.want);
  }
  // Every successful write is removed by a later step, so the tables end as they began.
  EXPECT_EQ(ReadTables(), before);
}

// Replies of the kernel built field by field; netlink is in host byte order.
namespace rtnl = tarnix::platform::rtnl;
using Bytes = std::vector<uint8_t>;
// The sequence number the decoders are told to expect. Messages carrying another number belong to
// other requests.
constexpr uint32_t kSeq = 7;

// Appends the raw bytes of v in host order. For example, put<uint16_t>(b, 24) appends 0x18 0x00 on
// a little-endian machine.
template <typename T>
void put(Bytes& out, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

// Netlink aligns messages and attributes to 4 bytes. For example, a size of 6 grows to 8.
void pad(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// nlmsg_len counts the 16-byte header and the body before padding. For example, a 2-byte body
// gives nlmsg_len 18 in a 20-byte message.
Bytes message(uint16_t type, const Bytes& body, uint32_t seq = kSeq) {
  Bytes m;
  put<uint32_t>(m, static_cast<uint32_t>(sizeof(nlmsghdr) + body.size()));  // nlmsg_len
  put<uint16_t>(m, type);                                                   // nlmsg_type
  put<uint16_t>(m, NLM_F_MULTI);                                            // nlmsg_flags
  put<uint32_t>(m, seq);                                                    // nlmsg_seq
  put<uint32_t>(m, 1234);                                                   // nlmsg_pid
  m = m + body;
  pad(m);
  return m;
}

// rta_len counts the 4-byte attribute header and the payload. An IPv4 payload gives 8, which needs
// no padding.
Bytes attribute(uint16_t type, const Bytes& payload) {
  Bytes a;
  put<uint16_t>(a, static_cast<uint16_t>(4 + payload.size()));  // rta_len
  put<uint16_t>(a, type);                                       // rta_type
  a = a + payload;
  pad(a);
  return a;
}

Bytes ipv4(const char* dotted) {
  Bytes b;
  put<uint32_t>(b, Lab::Addr(dotted));
  return b;
}

// Lays out the fixed ifaddrmsg fields: family, prefix length, flags, scope, index. The default
// prefix of 24 is why a found row reports the netmask 255.255.255.0.
Bytes address_row(const Bytes& attributes, uint8_t family = AF_INET, uint8_t prefixlen = 24, uint32_t index = 3) {
  Bytes row = {family, prefixlen, 0x80 /* ifa_flags */, 0 /* ifa_scope */};
  put<uint32_t>(row, index);  // ifa_index
  return message(RTM_NEWADDR, row + attributes);
}

// A dump's last message carries its result. A negative result means the dump failed.
Bytes done(int32_t result = 0) {
  Bytes b;
  put<int32_t>(b, result);
  return message(NLMSG_DONE, b);
}

// The error code is followed by a zeroed copy of the request's header. A code of 0 is an
// acknowledgement.
Bytes error(int32_t code, uint32_t seq = kSeq) {
  Bytes b;
  put<int32_t>(b, code);  // error, then the request's header
  b = b + Bytes(sizeof(nlmsghdr), 0);
  return message(NLMSG_ERROR, b, seq);
}

// kOtherRow is loopback, /8 on index 1. kOurRow is the searched address, /24 on index 3. Each row
// is 16 + 8 + 8 + 8 = 40 bytes.
const Bytes kOtherRow =
    address_row(attribute(IFA_ADDRESS, ipv4("127.0.0.1")) + attribute(IFA_LOCAL, ipv4("127.0.0.1")), AF_INET, 8, 1);
const Bytes kOurRow = address_row(attribute(IFA_ADDRESS, ipv4("10.77.0.1")) + attribute(IFA_LOCAL, ipv4("10.77.0.1")));

// Decodes a datagram, looking under kSeq for the row of 10.77.0.1.
rtnl::DumpPart dump(const Bytes& datagram) {
  return rtnl::read_address_dump(datagram.data(), datagram.size(), kSeq, Lab::Addr("10.77.0.1"));
}

using Status = rtnl::DumpPart::Status;

TEST(AddressDump, FindsTheRowOfTheAddressAndCopesWithAnyDatagram) {
  Bytes cut_length = kOurRow;
  // Whichever byte of nlmsg_len this is on the host, the length becomes larger than kOurRow's 40
  // bytes.
  cut_length[0] = 0xff;  // nlmsg_len past the datagram's end
  Bytes zero_length = kOurRow;
  std::memset(zero_length.data(), 0, 4);
  Bytes zero_attribute = kOurRow;
  // Offset 16 + 8 = 24 is the first byte of the first rta_len.
  zero_attribute[sizeof(nlmsghdr) + sizeof(ifaddrmsg)] = 0;  // the first rta_len
  Bytes long_attribute = kOurRow;
  // Whichever byte of rta_len this is, the attribute claims more than the 40-byte message holds.
  long_attribute[sizeof(nlmsghdr) + sizeof(ifaddrmsg)] = 0xf0;
  // kMore means the datagram decoded cleanly but the dump goes on. kDone means it ended. kFailed
  // means it was malformed or reported an error, and a failed datagram finds nothing even if our
  // row was in it. Only IFA_LOCAL counts when present, so the point-to-point case, with another
  // local address, finds nothing.
  const struct {
    const char* what;
    Bytes datagram;
    Status status;
    std::optional<uint32_t> index;
  } cases[] = {
      {"other rows, then ours", kOtherRow + kOurRow, Status::kMore, 3},
      {"rows and the end", kOtherRow + kOurRow + done(), Status::kDone, 3},
      {"the end alone", done(), Status::kDone, std::nullopt},
      {"the end with a failed dump", kOurRow + done(-EINTR), Status::kFailed, std::nullopt},
      {"an error instead of rows", error(-EPERM), Status::kFailed, std::nullopt},
      {"another request's rows", message(RTM_NEWADDR, Bytes(kOurRow.begin() + 16, kOurRow.end()), kSeq + 1),
       Status::kMore, std::nullopt},
      {"the address only as IFA_ADDRESS", address_row(attribute(IFA_ADDRESS, ipv4("10.77.0.1"))), Status::kMore, 3},
      {"the peer's address on a point-to-point link",
       address_row(attribute(IFA_LOCAL, ipv4("10.77.0.9")) + attribute(IFA_ADDRESS, ipv4("10.77.0.1"))), Status::kMore,
       std::nullopt},
      {"a local address of the wrong size", address_row(attribute(IFA_LOCAL, ipv4("10.77.0.1") + Bytes(12, 0))),
       Status::kMore, std::nullopt},
      {"an IPv6 row", address_row(attribute(IFA_LOCAL, ipv4("10.77.0.1")), AF_INET6), Status::kMore, std::nullopt},
      {"a prefix over 32 bits", address_row(attribute(IFA_LOCAL, ipv4("10.77.0.1")), AF_INET, 33), Status::kMore,
       std::nullopt},
      {"an empty datagram", Bytes{}, Status::kMore, std::nullopt},
      {"a message longer than the datagram", cut_length, Status::kFailed, std::nullopt},
      {"a message of length 0", zero_length, Status::kFailed, std::nullopt},
      {"an attribute of length 0", zero_attribute, Status::kFailed, std::nullopt},
      {"an attribute longer than its message", long_attribute, Status::kFailed, std::nullopt},
      {"a row shorter than its header", message(RTM_NEWADDR, Bytes{AF_INET, 24}), Status::kFailed, std::nullopt},
      {"bytes after the last message", kOurRow + Bytes{1, 2, 3}, Status::kFailed, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const rtnl::DumpPart part = dump(c.datagram);
    EXPECT_EQ(part.status, c.status);
    ASSERT_EQ(part.found.has_value(), c.index.has_value());
    if (part.found) {
      EXPECT_EQ(part.found->index, *c.index);
      EXPECT_EQ(part.found->netmask, Lab::Addr("255.255.255.0"));
    }
  }

  // Every cut of a datagram: a cut between messages reads what came before
  // it, a cut inside one fails the datagram and finds nothing.
  const Bytes whole = kOtherRow + kOurRow + done();
  // whole is 40 + 40 + 20 = 100 bytes. Cuts at 0, 40 and 80 fall between messages, and every other
  // cut falls inside one.
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    const rtnl::DumpPart part = dump(cut);
    const bool between = n == 0 || n == kOtherRow.size() || n == kOtherRow.size() + kOurRow.size();
    EXPECT_EQ(part.status, between ? Status::kMore : Status::kFailed);
    // Only the cut at 80 ends just after our complete row. At 40 only the loopback row has been
    // read, and n never reaches 100.
    EXPECT_EQ(part.found.has_value(), n == kOtherRow.size() + kOurRow.size());
  }
}

// read_ack gives the kernel's code for the kSeq request, or nothing when the datagram holds no
// answer to it. A malformed datagram gives -EBADMSG.
TEST(Acknowledgement, GivesTheKernelsAnswerToTheRequestOnly) {
  // error(0) is 16 + 4 + 16 = 36 bytes. Cutting its last 4 bytes leaves nlmsg_len larger than the
  // datagram.
  const Bytes ack = error(0);
  const struct {
    const char* what;
    Bytes datagram;
    std::optional<int> answer;
  } cases[] = {
      {"success", error(0), 0},
      {"refusal", error(-ENOENT), -ENOENT},
      {"another request's answer", error(0, kSeq - 1), std::nullopt},
      {"another request's, then ours", error(0, kSeq - 1) + error(-EEXIST), -EEXIST},
      {"the rest of a dump", done(), std::nullopt},
      {"an answer without its code", message(NLMSG_ERROR, Bytes{0, 0}), -EBADMSG},
      {"a message longer than the datagram", Bytes(ack.begin(), ack.end() - 4), -EBADMSG},
      {"half a header", Bytes(8, 0), -EBADMSG},
      {"an empty datagram", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rtnl::read_ack(c.datagram.data(), c.datagram.size(), kSeq), c.answer);
  }
}

}  // namespace
