// Queries in the network lab: a device outside the workstation's subnet is
// reached through the temporary neighbour entry and host route, which exist
// only while a query runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <atomic>
#include <thread>

#include "lab/lab.h"
#include "platform/platform.h"
#include "support/outside.h"
#include "tarnix.h"

namespace {

using lab::Lab;
using namespace test_support;

class QueryLab : public ::testing::Test {
 protected:
  // Every test needs the lab in lab_ before any other member is used.
  void SetUp() override { LAB_OR_SKIP(lab_); }
  void TearDown() override {
    for (int32_t s : sessions_) dsc_Detach(s);
  }

  // The outside device, with the MAC its interface really has, so that the
  // neighbour entry the library writes lets frames reach it.
  void StartOutside(const std::string& faults = "") {
    // The device is started with its interface's real MAC. A test can then compare the neighbour
    // entry the library writes with that MAC.
    mac_ = OutsideMac(*lab_);
    std::string error;
    // Fault keys such as ",delay=400" are appended to the device's keys.
    ASSERT_NE(lab_->StartDevsim("outside", {"--device", OutsideKeys(mac_) + faults}, &error), nullptr) << error;
  }
  // The search waits longer than any reply delay the test gave the device.
  DSINFO FindOutside(int32_t timeout = 200) {
    // The search must find exactly one device, and its record must not be marked direct. The
    // record is returned even when these checks fail.
    const OutsideSearch found = test_support::FindOutside(*lab_, timeout);
    EXPECT_EQ(found.result, DSC_OK);
    EXPECT_EQ(found.count, 1);
    EXPECT_EQ(found.record.flags & DSC_FLAG_DIRECT, 0);
    return found.record;
  }
  int32_t Attach(const DSINFO& d, int32_t timeout = 300) {
    int32_t s = -1;
    EXPECT_EQ(dsc_Attach(&d, &s), DSC_OK);
    sessions_.push_back(s);
    dsc_LibSetTimeout(s, timeout, 1);
    return s;
  }
  int32_t GetName(int32_t session) {
    // The query runs inside the workstation for the lifetime of this scope object, which ends
    // after the call returns.
    Lab::InWorkstation inside(*lab_);
    char name[40];
    return dsc_GetName(session, name);
  }
  std::string Neighbours() const { return test_support::Neighbours(*lab_); }
  std::string HostRoutes() const { return test_support::HostRoutes(*lab_); }
  // Neither listing may show anything for the test to count as clean.
  bool TablesEmpty() const { return Neighbours().empty() && HostRoutes().empty(); }

  // Runs the query in a thread and returns what the tables held meanwhile
  // (waiting, bounded, until both entries show up).
  struct During {
    std::string neigh, route;
    int32_t result;
  };
  // The watcher loop takes the first snapshot in which both tables show an entry. If the query
  // ends first, both strings stay empty. d.result is written by the thread before done is set and
  // is read only after the join.
  During QueryWhileWatching(int32_t session) {
    During d{};
    std::atomic<bool> done{false};
    // The thread captures d and done by reference, so the join before returning is needed to keep
    // them alive.
    std::thread t([&] {
      d.result = GetName(session);
      done = true;
    });
    // Watch for as long as the query runs: on a loaded machine each look takes a while.
    while (!done) {
      const std::string neigh = Neighbours();
      const std::string route = HostRoutes();
      if (!neigh.empty() && !route.empty()) {
        d.neigh = neigh;
        d.route = route;
        break;
      }
    }
    t.join();
    return d;
  }

  std::unique_ptr<Lab> lab_;
  std::vector<int32_t> sessions_;
  std::string mac_;
};

TEST_F(QueryLab, OutsideDeviceIsReachedOnlyThroughTheTemporaryEntries) {
  StartOutside();
  const DSINFO found = FindOutside();
  EXPECT_EQ(GetName(Attach(found)), DSC_OK);
  // After an ordinary query, the neighbour entry and the host route are gone again.
  EXPECT_TRUE(TablesEmpty()) << Neighbours() << "\n" << HostRoutes();

  DSINFO direct = found;
  // With the direct flag the library adds no entries. With the shorter timeout, the device cannot
  // be reached.
  direct.flags |= DSC_FLAG_DIRECT;
  EXPECT_NE(GetName(Attach(direct, 100)), DSC_OK) << "without the entries there is no way there";
}

TEST_F(QueryLab, EntriesExistWhileTheReplyIsAwaitedAndGoAfterwards) {
  // The 400 ms reply delay keeps the query open long enough for the watcher to see the entries.
  // The search timeout of 700 and the session timeout of 1000 both exceed it.
  StartOutside(",delay=400");
  const int32_t s = Attach(FindOutside(700), 1000);
  const During d = QueryWhileWatching(s);
  EXPECT_EQ(d.result, DSC_OK);
  // The neighbour entry uses the device's real MAC and is permanent. The route goes out through
  // eth0 with the local address as its source.
  EXPECT_NE(d.neigh.find("192.168.77.2 dev eth0 lladdr " + mac_ + " PERMANENT"), std::string::npos) << d.neigh;
  EXPECT_NE(d.route.find("192.168.77.2 dev eth0"), std::string::npos) << d.route;
  EXPECT_NE(d.route.find("src 10.77.0.1"), std::string::npos) << d.route;
  EXPECT_TRUE(TablesEmpty()) << Neighbours() << "\n" << HostRoutes();
}

TEST_F(QueryLab, EntriesGoAfterATimeoutToo) {
  // The device never answers, so the record is built by hand from its MAC and addresses instead of
  // from a search.
  StartOutside(",silent=1");
  DSINFO found{};
  unsigned m[6] = {};
  ASSERT_EQ(std::sscanf(mac_.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]), 6);
  for (int i = 0; i < 6; ++i) found.mac[i] = static_cast<uint8_t>(m[i]);
  found.device_ip = inet_addr("192.168.77.2");
  found.local_ip = inet_addr("10.77.0.1");
  const int32_t s = Attach(found, 500);
  const During d = QueryWhileWatching(s);
  // The query times out, yet the entries existed while it waited, and they are removed on this
  // path too.
  EXPECT_EQ(d.result, DSC_ETIMEOUT);
  EXPECT_FALSE(d.neigh.empty());
  EXPECT_FALSE(d.route.empty());
  EXPECT_TRUE(TablesEmpty()) << Neighbours() << "\n" << HostRoutes();
}

TEST_F(QueryLab, DirectDevicesAndUnknownLocalAddressesAddNothing) {
  std::string error;
  // The 200 ms reply delay gives the watcher time to look while each query runs.
  ASSERT_NE(lab_->StartDevsim("dev1", {"--device", "name=near,ip=10.77.0.2,app=0x80004012,model=0x4512,"
                                                   "mac=02:00:5e:00:00:02,delay=200"},
                              &error),
            nullptr)
      << error;
  DSINFO near{};
  near.app_id = 0x80004012u;
  near.model = 0x4512;
  const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x02};
  std::memcpy(near.mac, mac, 6);
  near.device_ip = inet_addr("10.77.0.2");

  DSINFO direct = near;
  direct.flags = DSC_FLAG_DIRECT;
  direct.local_ip = inet_addr("10.77.0.1");
  DSINFO stranger = near;  // bracketed, but on an address no interface has
  stranger.local_ip = inet_addr("10.99.0.1");
  for (const DSINFO& d : {direct, stranger}) {
    // Both the direct record and the record with an unknown local address complete their exchange,
    // but no entries show up at any time.
    const During during = QueryWhileWatching(Attach(d, 1000));
    EXPECT_EQ(during.result, DSC_OK) << "the exchange is still attempted";
    EXPECT_TRUE(during.neigh.empty()) << during.neigh;
    EXPECT_TRUE(during.route.empty()) << during.route;
  }
}

TEST_F(QueryLab, LoginAndCommandsReachTheOutsideDeviceThroughTheBracket) {
  StartOutside(",pw=pw");
  const int32_t s = Attach(FindOutside());
  {
    Lab::InWorkstation inside(*lab_);
    ASSERT_EQ(dsc_Login(s, "pw"), DSC_OK);
    // The bracket is per exchange: between the login and the next command, both tables are empty.
    EXPECT_TRUE(TablesEmpty()) << "no entries between the channel's steps";
    EXPECT_EQ(dsc_SetName(s, "far"), DSC_OK);
    EXPECT_EQ(dsc_Logout(s), DSC_OK);
  }
  EXPECT_TRUE(TablesEmpty()) << Neighbours() << "\n" << HostRoutes();
}

TEST_F(QueryLab, ForeignHostRouteToTheDeviceSurvives) {
  StartOutside();
  const DSINFO found = FindOutside();
  // A route to the same address, added by someone else, must be left exactly as it was.
  lab_->Run("ws", "ip route add 192.168.77.2/32 via 10.77.0.254 metric 50");
  EXPECT_EQ(GetName(Attach(found)), DSC_OK);
  EXPECT_EQ(Trim(lab_->Run("ws", "ip route show 192.168.77.2/32")), "192.168.77.2 via 10.77.0.254 dev eth0 metric 50");
  // After the query, only that pre-existing route remains; the listings the tests check for
  // temporary entries are empty.
  EXPECT_TRUE(TablesEmpty());
}

}  // namespace
