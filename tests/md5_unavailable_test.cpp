// A crypto library that cannot make MD5 digests (one limited to approved
// algorithms) must not make the library send a zero digest in place of the
// real one: the login and the masked commands fail with DSC_EFAIL and send
// nothing. The library's crypto is configured that way before its first use.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "lab/lab.h"
#include "md5.h"
#include "tarnix.h"

namespace {

const char kConfigPath[] = "/tmp/tarnix-no-md5.cnf";

// Runs before main, so before the crypto library reads its configuration.
const bool g_configured = [] {
  std::ofstream(kConfigPath) << "openssl_conf = openssl_init\n[openssl_init]\nalg_section = evp_properties\n"
                                "[evp_properties]\ndefault_properties = fips=yes\n";
  return setenv("OPENSSL_CONF", kConfigPath, 1) == 0;
}();

class NoDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_configured);
    ASSERT_FALSE(tarnix::md5_works()) << "the configuration should have taken MD5 away";
    // The emulator, a separate program, keeps its digests.
    unsetenv("OPENSSL_CONF");
    std::remove(kConfigPath);
  }
  void start(uint32_t app) {
    char keys[160];
    std::snprintf(keys, sizeof keys, "name=m,ip=127.0.0.2,app=0x%X,model=0x4512,mac=02:00:5e:00:00:0d,pw=pw", app);
    std::string error;
    devsim_ = lab::Devsim::Start({"--device", keys}, "", &error);
    ASSERT_NE(devsim_, nullptr) << error;
    DSINFO d{};
    d.app_id = app;
    d.model = 0x4512;
    d.flags = DSC_FLAG_DIRECT;
    d.device_ip = inet_addr("127.0.0.2");
    ASSERT_EQ(dsc_Attach(&d, &session_), DSC_OK);
    ASSERT_EQ(dsc_LibSetTimeout(session_, 300, 2), DSC_OK);
  }
  size_t channel_messages() const {
    size_t n = 0;
    for (const auto& e : devsim_->Received())
      if (e.local_port == 4900) ++n;
    return n;
  }
  void TearDown() override {
    if (session_ >= 0) dsc_Detach(session_);
  }

  std::unique_ptr<lab::Devsim> devsim_;
  int32_t session_ = -1;
};

TEST_F(NoDigest, DigestLoginFailsBeforeConnecting) {
  start(0x80004100u);
  EXPECT_EQ(dsc_Login(session_, "pw"), DSC_EFAIL);
  EXPECT_EQ(channel_messages(), 0u);
}

TEST_F(NoDigest, MaskedCommandsSendNothing) {
  start(0x80004000u);  // the plain family logs in without a digest
  ASSERT_EQ(dsc_Login(session_, "pw"), DSC_OK);
  const size_t after_login = channel_messages();
  EXPECT_EQ(dsc_SetPassword(session_, "new"), DSC_EFAIL);
  EXPECT_EQ(dsc_SetMailAcount(session_, "a", "b"), DSC_EFAIL);
  char account[15], password[15];
  EXPECT_EQ(dsc_RetriveMailAcount(session_, account, password), DSC_EFAIL);
  PPPCONFIGINFO config[16];
  EXPECT_EQ(dsc_GetPPPConfig(session_, 0, config), DSC_EFAIL);
  EXPECT_EQ(dsc_SetPPPConfig(session_, 1, &config[0]), DSC_EFAIL);
  PPPAUTHTABLEINFO table{};
  int32_t count = 0;
  EXPECT_EQ(dsc_SetPPPAuthTable(session_, 1, &table), DSC_EFAIL);
  EXPECT_EQ(dsc_GetPPPAuthTable(session_, &count, &table), DSC_EFAIL);
  EXPECT_EQ(channel_messages(), after_login);
  EXPECT_EQ(dsc_SetName(session_, "still"), DSC_OK) << "the channel is untouched";
}

}  // namespace
