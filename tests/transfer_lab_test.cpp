// Transfers in the network lab: a device outside the workstation's subnet is
// reached through the temporary neighbour entry and host route, which exist
// while a transfer runs and are gone afterwards, whatever its result.
#include <arpa/inet.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lab/lab.h"
#include "platform/platform.h"
#include "support/outside.h"
#include "tarnix.h"

namespace {

using lab::Lab;
using namespace test_support;

// Each test starts the emulator as the outside device, attaches through the workstation and logs
// in. session_ stays -1 until the attach succeeds, so TearDown detaches only a session that exists
// and removes the image file only if one was written.
class TransferLab : public ::testing::Test {
 protected:
  void SetUp() override { LAB_OR_SKIP(lab_); }
  void TearDown() override {
    if (session_ >= 0) dsc_Detach(session_);
    if (!image_.empty()) std::remove(image_.c_str());
  }

  void Start(const std::string& keys) {
    std::string error;
    // The keys are appended after the password key, so callers pass them with a leading comma, as
    // in ",upload_store_ms=600".
    ASSERT_NE(lab_->StartDevsim("outside", {"--device", OutsideKeys(OutsideMac(*lab_)) + ",pw=pw" + keys}, &error),
              nullptr)
        << error;
    const OutsideSearch found = test_support::FindOutside(*lab_, 200);
    ASSERT_EQ(found.result, DSC_OK);
    // A record without the direct flag is the case under test: the device lies outside the subnet,
    // so transfers need the temporary entries.
    ASSERT_EQ(found.record.flags & DSC_FLAG_DIRECT, 0);
    // The attach, the time-outs and the login run inside the workstation while this guard is in
    // scope, which is the rest of Start.
    Lab::InWorkstation inside(*lab_);
    ASSERT_EQ(dsc_Attach(&found.record, &session_), DSC_OK);
    ASSERT_EQ(dsc_LibSetTimeout(session_, 500, 2), DSC_OK);
    ASSERT_EQ(dsc_LibSetUpgTimeout(session_, 2000), DSC_OK);
    ASSERT_EQ(dsc_Login(session_, "pw"), DSC_OK);
  }
  std::string Neighbours() const { return test_support::Neighbours(*lab_); }
  std::string HostRoutes() const { return test_support::HostRoutes(*lab_); }
  bool TablesEmpty() const { return Neighbours().empty() && HostRoutes().empty(); }

  // Runs call in the workstation while watching the tables (bounded) until both entries show.
  bool EntriesSeenDuring(const std::function<int32_t()>& call, int32_t* result) {
    bool seen = false;
    // The call runs on its own thread, which enters the workstation itself, leaving this thread
    // free to read the tables during the transfer. result is written before join returns.
    std::thread t([&] {
      Lab::InWorkstation inside(*lab_);
      *result = call();
    });
    const uint32_t t0 = tarnix::platform::tick_ms();
    // Polls without pausing for at most 1500 ms and stops at the first look that finds both a
    // neighbour and a host route.
    while (!seen && tarnix::platform::tick_diff(tarnix::platform::tick_ms(), t0) < 1500)
      seen = !Neighbours().empty() && !HostRoutes().empty();
    t.join();
    return seen;
  }

  std::unique_ptr<Lab> lab_;
  int32_t session_ = -1;
  std::string image_;
};

TEST_F(TransferLab, UploadAndBankRunInsideTheEntriesAndLeaveNone) {
  // The device takes its time to store the image, so the entries can be watched meanwhile.
  Start(",upload_store_ms=600");
  EXPECT_TRUE(TablesEmpty());
  image_ = "/tmp/tarnix-lab-image-" + std::to_string(getpid());
  std::ofstream(image_, std::ios::binary) << std::string(3000, 'i');
  int32_t result = 0;
  EXPECT_TRUE(EntriesSeenDuring([&] { return dsc_UpgradeAP(session_, image_.c_str()); }, &result));
  EXPECT_EQ(result, DSC_OK);
  EXPECT_TRUE(TablesEmpty()) << Neighbours() << "\n" << HostRoutes();

  Lab::InWorkstation inside(*lab_);
  const std::vector<uint8_t> data(32769, 7);
  // An oversized bank length is refused with DSC_BANK_EREPLY, and even this failing call must
  // leave both tables empty.
  EXPECT_EQ(dsc_UpgradeAPConfig_Bank(session_, 32769, 0, data.data()), DSC_BANK_EREPLY);
  EXPECT_TRUE(TablesEmpty()) << "no entry left behind";
  EXPECT_EQ(dsc_UpgradeAPConfigBank(session_, 1, data.data(), 100), DSC_BANK_OK);
  std::vector<uint8_t> back(100);
  EXPECT_EQ(dsc_RecvAPConfigBank(session_, 1, 0, back.data(), 100), DSC_BANK_OK);
  EXPECT_EQ(back, std::vector<uint8_t>(100, 7));
  uint32_t total = 0;
  std::vector<uint8_t> log(4096);
  EXPECT_EQ(dsc_RecvLog(session_, log.data(), 4096, &total), DSC_OK);
  EXPECT_EQ(total, 1500u);
  EXPECT_TRUE(TablesEmpty()) << Neighbours() << "\n" << HostRoutes();
}

TEST_F(TransferLab, EntriesGoAfterAFailedUploadToo) {
  Start(",upload_noreply=1");
  // With an upgrade time-out of 0, the missing verdict is awaited only for the 2000 ms margin,
  // which is long enough for the 1500 ms watch to see the entries.
  ASSERT_EQ(dsc_LibSetUpgTimeout(session_, 0), DSC_OK);
  image_ = "/tmp/tarnix-lab-image-" + std::to_string(getpid());
  std::ofstream(image_, std::ios::binary) << std::string(300, 'i');
  int32_t result = 0;
  EXPECT_TRUE(EntriesSeenDuring([&] { return dsc_UpgradeFile(session_, image_.c_str()); }, &result));
  EXPECT_EQ(result, DSC_ETIMEOUT);
  EXPECT_TRUE(TablesEmpty()) << Neighbours() << "\n" << HostRoutes();
}

}  // namespace
