// The exports over the Windows backend against the Linux emulator on loopback
// (started by the test fixture with devsim.conf): queries over Winsock UDP,
// the login with its digest made through CNG, commands and transfers over
// Winsock TCP, files read by path.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tarnix.h"

namespace {

// Attaches the device at 127.77.16.<last> as found directly (no table entries).
class Device : public ::testing::Test {
 protected:
  void Attach(int last, uint32_t app = 0x80004100u) {
    DSINFO d{};
    d.app_id = app;
    d.model = 0x4512;
    d.flags = DSC_FLAG_DIRECT;
    // inet_addr gives network byte order, the same form dsc_GetIP returns when
    // QueriesReadTheDeviceOverUdp compares them.
    d.device_ip = inet_addr(("127.77.16." + std::to_string(last)).c_str());
    d.local_ip = inet_addr("127.0.0.1");
    // The emulator's default MAC: 02:00 and the address; queries name it.
    const uint8_t mac[6] = {0x02, 0x00, 127, 77, 16, static_cast<uint8_t>(last)};
    std::memcpy(d.mac, mac, sizeof mac);
    ASSERT_EQ(dsc_Attach(&d, &session_), DSC_OK);
    ASSERT_EQ(dsc_LibSetTimeout(session_, 1000, 2), DSC_OK);
  }
  // A session that was attached is logged out and then detached, even if it never logged in.
  void TearDown() override {
    if (session_ >= 0) {
      dsc_Logout(session_);
      dsc_Detach(session_);
    }
  }
  std::string Name() {
    char name[40] = {};
    // The name arrives in a zeroed 40-byte buffer and is returned up to its first NUL.
    EXPECT_EQ(dsc_GetName(session_, name), DSC_OK);
    return name;
  }

  int32_t session_ = -1;
};

TEST_F(Device, QueriesReadTheDeviceOverUdp) {
  Attach(2);
  EXPECT_EQ(Name(), "Hall-7");
  KERNELINFO k{};
  ASSERT_EQ(dsc_GetKernelInfo(session_, &k), DSC_OK);
  // These values are the ones the emulator serves for 127.77.16.2.
  EXPECT_EQ(k.version, 0x02010000u);
  EXPECT_EQ(k.flags & DSC_KERNEL_FLAG_PASSWORD, DSC_KERNEL_FLAG_PASSWORD);
  int32_t offset = -1, index = -1;
  ASSERT_EQ(dsc_GetTimeZone(session_, &offset, &index), DSC_OK);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(index, 31);
  uint32_t ip = 0;
  ASSERT_EQ(dsc_GetIP(session_, 0, &ip), DSC_OK);
  EXPECT_EQ(ip, inet_addr("127.77.16.2"));
}

// No emulator answers at .99, and the shorter 200/1 timeout lets GetName end with DSC_ETIMEOUT
// without a long wait.
TEST_F(Device, AQueryToNobodyTimesOut) {
  Attach(99);
  ASSERT_EQ(dsc_LibSetTimeout(session_, 200, 1), DSC_OK);
  char name[40];
  EXPECT_EQ(dsc_GetName(session_, name), DSC_ETIMEOUT);
}

TEST_F(Device, DigestLoginThenCommandsOverTcp) {
  Attach(3);
  // Before login, set commands have no channel; the right password opens one, and after logout
  // DSC_ENOCHANNEL returns.
  EXPECT_EQ(dsc_SetName(session_, "Wine-3"), DSC_ENOCHANNEL);
  EXPECT_NE(dsc_Login(session_, "wrong"), DSC_OK);
  ASSERT_EQ(dsc_Login(session_, "secret"), DSC_OK);
  ASSERT_EQ(dsc_SetName(session_, "Wine-3"), DSC_OK);
  EXPECT_EQ(Name(), "Wine-3");
  ASSERT_EQ(dsc_SetTimeZone(session_, 3600, 40), DSC_OK);
  int32_t offset = 0, index = 0;
  ASSERT_EQ(dsc_GetTimeZone(session_, &offset, &index), DSC_OK);
  EXPECT_EQ(offset, 3600);
  EXPECT_EQ(index, 40);
  EXPECT_EQ(dsc_Logout(session_), DSC_OK);
  EXPECT_EQ(dsc_SetName(session_, "Wine-3b"), DSC_ENOCHANNEL);
}

TEST_F(Device, ClearPasswordLogin) {
  // With the other app id the login is the plain-password one, so "secret", accepted by the digest
  // login, is refused here.
  Attach(4, 0x80004010u);
  EXPECT_NE(dsc_Login(session_, "secret"), DSC_OK);
  EXPECT_EQ(dsc_Login(session_, "plain"), DSC_OK);
}

TEST_F(Device, UploadsAFileByPathAndDownloadsTheLog) {
  Attach(5);
  ASSERT_EQ(dsc_Login(session_, "secret"), DSC_OK);
  char dir[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof dir, dir), 0u);
  char path[MAX_PATH];
  ASSERT_NE(GetTempFileNameA(dir, "tnx", 0, path), 0u);
  std::vector<uint8_t> image(300000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i ^ (i >> 9));
  FILE* f = std::fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), f), image.size());
  std::fclose(f);
  // The 300000-byte file is uploaded by path; once it is deleted, that path fails with DSC_EFILE,
  // and so does the directory.
  EXPECT_EQ(dsc_UpgradeAP(session_, path), DSC_OK);
  DeleteFileA(path);
  EXPECT_EQ(dsc_UpgradeAP(session_, path), DSC_EFILE);
  EXPECT_EQ(dsc_UpgradeAP(session_, dir), DSC_EFILE);

  std::vector<char> log(80000);
  uint32_t total = 0;
  // The 80000-byte buffer is larger than the 70000 bytes of log the emulator reports in total.
  ASSERT_EQ(dsc_RecvLog(session_, log.data(), static_cast<uint32_t>(log.size()), &total), DSC_OK);
  EXPECT_EQ(total, 70000u);
  EXPECT_EQ(std::strncmp(log.data(), "log line", 8), 0);
}

}  // namespace
