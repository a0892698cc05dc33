// The temporary neighbour and route entries on Windows, with the IP Helper
// functions replaced by recorders: Wine's writes succeed without effect, so
// the rows themselves are what the test can check.
#include "platform/windows_iphelper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/netroute.h"
#include "reach.h"
#include "tarnix.h"

namespace platform = tarnix::platform;

namespace {

// Replaces the platform's IP Helper function table with recorders that answer from a World and log
// each call and written row. This lets the library's temporary neighbour and route entries be
// checked without touching the system. SetUp installs the recorders and a two-row address table,
// and TearDown restores the saved table. Tests drive reach::add_entries, remove_entries,
// TemporaryEntries or platform::Tables and compare the logged call order and rows. Ip puts the
// first octet in the lowest byte, so Ip(10, 1, 2, 3) is 0x0302010A.
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}

const uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x0d};
const uint32_t kDevice = Ip(192, 168, 127, 254);
const uint32_t kLocal = Ip(10, 1, 2, 3);
const uint32_t kMask = Ip(255, 255, 0, 0);
// The interface index the address table gives kLocal; rows written for the device must carry it.
constexpr DWORD kIfIndex = 7;

// What the recorders saw, and what they answer.
struct World {
  std::vector<MIB_IPADDRROW> addresses;
  std::vector<MIB_IPFORWARDROW> routes;
  std::vector<std::string> calls;
  std::vector<MIB_IPNETROW> net_rows;      // as passed to the neighbour calls
  std::vector<MIB_IPFORWARDROW> fwd_rows;  // as passed to the route calls
  // Results the write recorders return, so a test can make a write be refused.
  DWORD set_net_result = NO_ERROR;
  DWORD create_route_result = NO_ERROR;
  DWORD delete_route_result = NO_ERROR;
  bool addr_table_fails = false;
};
// The recorders have fixed WINAPI signatures with no context argument, so they reach the fixture's
// World here; SetUp sets it and TearDown clears it.
World* world = nullptr;

template <typename Table, typename Row>
DWORD FillTable(Table* out, PULONG size, const std::vector<Row>& rows) {
  // With no buffer or one too small it reports the size needed and ERROR_INSUFFICIENT_BUFFER, so a
  // lookup shows as two calls. The size always has room for one row, so an empty table asks for
  // header plus one row and then reports zero entries.
  const ULONG need = static_cast<ULONG>(offsetof(Table, table) + sizeof(Row) * (rows.empty() ? 1 : rows.size()));
  if (out == nullptr || *size < need) {
    *size = need;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  out->dwNumEntries = static_cast<DWORD>(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) out->table[i] = rows[i];
  return NO_ERROR;
}

DWORD WINAPI GetAddrs(PMIB_IPADDRTABLE t, PULONG n, BOOL) {
  world->calls.push_back("GetIpAddrTable");
  // Fails before any size answer, so the caller gets no table.
  if (world->addr_table_fails) return ERROR_NOT_SUPPORTED;
  return FillTable(t, n, world->addresses);
}
DWORD WINAPI GetRoutes(PMIB_IPFORWARDTABLE t, PULONG n, BOOL sorted) {
  // Records whether the sorted form was asked for; removal asks for it.
  world->calls.push_back(sorted ? "GetIpForwardTable(sorted)" : "GetIpForwardTable");
  return FillTable(t, n, world->routes);
}
template <typename Row>
DWORD Record(const char* call, std::vector<Row>* rows, const Row* row, DWORD result) {
  world->calls.push_back(call);
  rows->push_back(*row);
  return result;
}
DWORD WINAPI SetNet(PMIB_IPNETROW r) { return Record("SetIpNetEntry", &world->net_rows, r, world->set_net_result); }
DWORD WINAPI CreateNet(PMIB_IPNETROW r) { return Record("CreateIpNetEntry", &world->net_rows, r, NO_ERROR); }
DWORD WINAPI DeleteNet(PMIB_IPNETROW r) { return Record("DeleteIpNetEntry", &world->net_rows, r, NO_ERROR); }
DWORD WINAPI CreateRoute(PMIB_IPFORWARDROW r) {
  return Record("CreateIpForwardEntry", &world->fwd_rows, r, world->create_route_result);
}
DWORD WINAPI SetRoute(PMIB_IPFORWARDROW r) { return Record("SetIpForwardEntry", &world->fwd_rows, r, NO_ERROR); }
DWORD WINAPI DeleteRoute(PMIB_IPFORWARDROW r) {
  return Record("DeleteIpForwardEntry", &world->fwd_rows, r, world->delete_route_result);
}

MIB_IPADDRROW AddressRow(uint32_t addr, DWORD index, uint32_t mask) {
  MIB_IPADDRROW row{};
  row.dwAddr = addr;
  row.dwIndex = index;
  row.dwMask = mask;
  return row;
}

// The route row the library writes for the device, every field as the table
// of the route entry gives it.
MIB_IPFORWARDROW OurRoute() {
  // A host route under an all-ones mask, next hop the local address itself, metric 20;
  // ExpectSameRoute checks every field, so a change to the library's row must be mirrored here.
  MIB_IPFORWARDROW r{};
  r.dwForwardDest = kDevice;
  r.dwForwardMask = 0xffffffffu;
  r.dwForwardPolicy = 0;
  r.dwForwardNextHop = kLocal;
  r.dwForwardIfIndex = kIfIndex;
  r.dwForwardType = 3;
  r.dwForwardProto = 3;
  r.dwForwardAge = 0;
  r.dwForwardNextHopAS = 0;
  r.dwForwardMetric1 = 20;
  r.dwForwardMetric2 = 0xffffffffu;
  r.dwForwardMetric3 = 0xffffffffu;
  r.dwForwardMetric4 = 0xffffffffu;
  r.dwForwardMetric5 = 0;
  return r;
}

// Removal rows are checked with with_mac false, leaving their MAC bytes unchecked.
void ExpectNeighbourRow(const MIB_IPNETROW& row, bool with_mac) {
  EXPECT_EQ(row.dwIndex, kIfIndex);
  EXPECT_EQ(row.dwPhysAddrLen, 6u);
  if (with_mac) {
    EXPECT_EQ(std::memcmp(row.bPhysAddr, kMac, 6), 0);
  }
  EXPECT_EQ(row.dwAddr, kDevice);
  EXPECT_EQ(row.dwType, 4u);
}

void ExpectSameRoute(const MIB_IPFORWARDROW& got, const MIB_IPFORWARDROW& want) {
  EXPECT_EQ(got.dwForwardDest, want.dwForwardDest);
  EXPECT_EQ(got.dwForwardMask, want.dwForwardMask);
  EXPECT_EQ(got.dwForwardPolicy, want.dwForwardPolicy);
  EXPECT_EQ(got.dwForwardNextHop, want.dwForwardNextHop);
  EXPECT_EQ(got.dwForwardIfIndex, want.dwForwardIfIndex);
  EXPECT_EQ(got.dwForwardType, want.dwForwardType);
  EXPECT_EQ(got.dwForwardProto, want.dwForwardProto);
  EXPECT_EQ(got.dwForwardAge, want.dwForwardAge);
  EXPECT_EQ(got.dwForwardNextHopAS, want.dwForwardNextHopAS);
  EXPECT_EQ(got.dwForwardMetric1, want.dwForwardMetric1);
  EXPECT_EQ(got.dwForwardMetric2, want.dwForwardMetric2);
  EXPECT_EQ(got.dwForwardMetric3, want.dwForwardMetric3);
  EXPECT_EQ(got.dwForwardMetric4, want.dwForwardMetric4);
  EXPECT_EQ(got.dwForwardMetric5, want.dwForwardMetric5);
}

class IpHelperSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    // Restored in TearDown so later tests use the real functions.
    saved_ = platform::ip_helper();
    platform::ip_helper() = {GetAddrs, GetRoutes, SetNet, CreateNet, DeleteNet, CreateRoute, SetRoute, DeleteRoute};
    world = &w_;
    // Loopback on interface 1 and kLocal on kIfIndex; a local address missing here makes the
    // library skip its writes.
    w_.addresses = {AddressRow(Ip(127, 0, 0, 1), 1, Ip(255, 0, 0, 0)), AddressRow(kLocal, kIfIndex, kMask)};
  }
  void TearDown() override {
    platform::ip_helper() = saved_;
    world = nullptr;
  }

  World w_;
  platform::IpHelper saved_{};
};

TEST_F(IpHelperSeam, AddWritesTheStaticArpRowThenTheRouteRow) {
  tarnix::reach::add_entries(kDevice, kMac, kLocal);
  // Each step reads the address table twice, size then fill, before its write: neighbour row
  // first, then route.
  EXPECT_EQ(w_.calls, (std::vector<std::string>{"GetIpAddrTable", "GetIpAddrTable", "SetIpNetEntry",
                                                "GetIpAddrTable", "GetIpAddrTable", "CreateIpForwardEntry"}));
  ASSERT_EQ(w_.net_rows.size(), 1u);
  ExpectNeighbourRow(w_.net_rows[0], true);
  ASSERT_EQ(w_.fwd_rows.size(), 1u);
  ExpectSameRoute(w_.fwd_rows[0], OurRoute());
}

TEST_F(IpHelperSeam, RefusedWritesFallBackToCreateAndOverwrite) {
  w_.set_net_result = ERROR_NOT_FOUND;
  w_.create_route_result = ERROR_OBJECT_ALREADY_EXISTS;
  tarnix::reach::add_entries(kDevice, kMac, kLocal);
  // A refused SetIpNetEntry is followed by CreateIpNetEntry, and an existing route is overwritten
  // by SetIpForwardEntry; the second row of each kind is the fallback's.
  EXPECT_EQ(w_.calls, (std::vector<std::string>{"GetIpAddrTable", "GetIpAddrTable", "SetIpNetEntry",
                                                "CreateIpNetEntry", "GetIpAddrTable", "GetIpAddrTable",
                                                "CreateIpForwardEntry", "SetIpForwardEntry"}));
  ASSERT_EQ(w_.net_rows.size(), 2u);
  ExpectNeighbourRow(w_.net_rows[1], true);
  ASSERT_EQ(w_.fwd_rows.size(), 2u);
  ExpectSameRoute(w_.fwd_rows[1], OurRoute());
}

TEST_F(IpHelperSeam, RemoveTakesOnlyOurRouteShapeThenTheArpRow) {
  // In table order: ours, then routes to the device that differ in one way
  // each (somebody else's), then ours once more on the same interface.
  MIB_IPFORWARDROW other_mask = OurRoute();
  other_mask.dwForwardMask = Ip(255, 255, 255, 0);
  MIB_IPFORWARDROW other_gateway = OurRoute();
  other_gateway.dwForwardNextHop = Ip(10, 1, 0, 1);
  MIB_IPFORWARDROW other_metric = OurRoute();
  other_metric.dwForwardMetric1 = 25;
  MIB_IPFORWARDROW other_interface = OurRoute();
  other_interface.dwForwardIfIndex = kIfIndex + 1;
  MIB_IPFORWARDROW other_destination = OurRoute();
  other_destination.dwForwardDest = Ip(192, 168, 127, 253);
  MIB_IPFORWARDROW ours_again = OurRoute();
  ours_again.dwForwardProto = 2;  // as the system may report it
  // Only the first and last of these seven rows match our shape; they differ only in protocol, so
  // removal ignores it while mask, next hop, metric, interface and destination must all match.
  w_.routes = {OurRoute(), other_mask, other_gateway, other_metric, other_interface, other_destination, ours_again};

  tarnix::reach::remove_entries(kDevice, kLocal, kMac);
  EXPECT_EQ(w_.calls,
            (std::vector<std::string>{"GetIpAddrTable", "GetIpAddrTable", "GetIpForwardTable(sorted)",
                                      "GetIpForwardTable(sorted)", "DeleteIpForwardEntry", "DeleteIpForwardEntry",
                                      "GetIpAddrTable", "GetIpAddrTable", "DeleteIpNetEntry"}));
  ASSERT_EQ(w_.fwd_rows.size(), 2u);
  ExpectSameRoute(w_.fwd_rows[0], OurRoute());
  // The row is passed back as read from the table, protocol 2 included.
  ExpectSameRoute(w_.fwd_rows[1], ours_again);
  ASSERT_EQ(w_.net_rows.size(), 1u);
  ExpectNeighbourRow(w_.net_rows[0], false);
}

TEST_F(IpHelperSeam, FirstRefusedRouteRemovalEndsTheWalk) {
  w_.routes = {OurRoute(), OurRoute()};
  w_.delete_route_result = ERROR_ACCESS_DENIED;
  platform::Tables tables;
  // The first matching row's deletion is refused and the walk stops, leaving the second untried
  // and returning false.
  EXPECT_FALSE(tables.delete_host_route({kDevice, kIfIndex, kLocal, 20}));
  EXPECT_EQ(w_.fwd_rows.size(), 1u);
  // Nothing of our shape: nothing removed, reported as not done.
  w_ = World{};
  w_.routes = {};
  EXPECT_FALSE(tables.delete_host_route({kDevice, kIfIndex, kLocal, 20}));
  EXPECT_TRUE(w_.fwd_rows.empty());
}

TEST_F(IpHelperSeam, SkipsTouchNeitherTable) {
  const struct {
    const char* what;
    uint32_t device;
    uint32_t local;
  } cases[] = {
      {"device address 0", 0, kLocal},
      {"device address broadcast", 0xffffffffu, kLocal},
      {"local address on no interface", kDevice, Ip(10, 9, 9, 9)},
  };
  for (const auto& c : cases) {
    w_.calls.clear();
    w_.net_rows.clear();
    w_.fwd_rows.clear();
    tarnix::reach::add_entries(c.device, kMac, c.local);
    // Each case adds then removes; only address lookups may appear, or none at all.
    tarnix::reach::remove_entries(c.device, c.local, kMac);
    EXPECT_TRUE(w_.net_rows.empty()) << c.what;
    EXPECT_TRUE(w_.fwd_rows.empty()) << c.what;
    for (const std::string& call : w_.calls) EXPECT_EQ(call, "GetIpAddrTable") << c.what;
  }
  // A local address of 0 still gets the neighbour entry, but no route.
  w_.addresses.push_back(AddressRow(0, kIfIndex, kMask));
  w_.calls.clear();
  tarnix::reach::add_entries(kDevice, kMac, 0);
  // The neighbour row is written, yet the route step does not even look up the table.
  EXPECT_EQ(w_.calls, (std::vector<std::string>{"GetIpAddrTable", "GetIpAddrTable", "SetIpNetEntry"}));
}

TEST_F(IpHelperSeam, UnreadableAddressTableSkipsTheStep) {
  w_.addr_table_fails = true;
  tarnix::reach::add_entries(kDevice, kMac, kLocal);
  tarnix::reach::remove_entries(kDevice, kLocal, kMac);
  EXPECT_TRUE(w_.net_rows.empty());
  EXPECT_TRUE(w_.fwd_rows.empty());
  // Add and remove together make four failed lookups and write no row.
  EXPECT_EQ(w_.calls, std::vector<std::string>(4, "GetIpAddrTable"));
}

TEST_F(IpHelperSeam, AnExchangeWithADirectDeviceTouchesNothing) {
  DSINFO d{};
  d.device_ip = kDevice;
  d.local_ip = kLocal;
  std::memcpy(d.mac, kMac, 6);
  d.flags = DSC_FLAG_DIRECT;
  { tarnix::reach::TemporaryEntries bracket(d); }
  EXPECT_TRUE(w_.calls.empty());
  d.flags = 0;
  {
    tarnix::reach::TemporaryEntries bracket(d);
    EXPECT_EQ(w_.net_rows.size(), 1u);
    EXPECT_EQ(w_.fwd_rows.size(), 1u);
    // The table now holds our route, so the destructor's removal finds one row to delete.
    w_.routes = {OurRoute()};
  }
  // Leaving the scope removed both entries, adding one row of each kind.
  EXPECT_EQ(w_.net_rows.size(), 2u);
  EXPECT_EQ(w_.fwd_rows.size(), 2u);
}

}  // namespace
