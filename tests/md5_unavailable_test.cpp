// A crypto library that cannot make MD5 digests (one limited to approved
// algorithms) must not make the library send a zero digest in place of the
// real one: the login and the masked commands fail with DSC_EFAIL and send
// nothing. The library's crypto is configured that way before its first use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "md5.h"
#include "support/device_session.h"
#include "tarnix.h"

namespace {

// Written before main, so before the crypto library reads its configuration;
// one file per process (the cases run as parallel processes), removed when
// the process ends, also when it only lists its tests.
const struct NoMd5Config {
  std::string path = "/tmp/tarnix-no-md5-" + std::to_string(getpid()) + ".cnf";
  bool set;
  NoMd5Config() {
    std::ofstream(path) << "openssl_conf = openssl_init\n[openssl_init]\nalg_section = evp_properties\n"
                           "[evp_properties]\ndefault_properties = fips=yes\n";
    set = setenv("OPENSSL_CONF", path.c_str(), 1) == 0;
  }
  ~NoMd5Config() { std::remove(path.c_str()); }
} g_config;

class NoDigest : public test_support::DeviceSession {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_config.set);
    ASSERT_FALSE(tarnix::md5_works()) << "the configuration should have taken MD5 away";
    // The emulator, a separate program, keeps its digests.
    unsetenv("OPENSSL_CONF");
  }
  size_t ChannelMessages() const {
    size_t n = 0;
    for (const auto& e : devsim_->Received())
      if (e.local_port == 4900) ++n;
    return n;
  }
};

TEST_F(NoDigest, DigestLoginFailsBeforeConnecting) {
  Start("", false);
  EXPECT_EQ(dsc_Login(session_, "pw"), DSC_EFAIL);
  EXPECT_EQ(ChannelMessages(), 0u);
}

TEST_F(NoDigest, MaskedCommandsSendNothing) {
  device_.app = 0x80004000u;  // the plain family logs in without a digest
  Start();
  const size_t after_login = ChannelMessages();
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
  EXPECT_EQ(ChannelMessages(), after_login);
  EXPECT_EQ(dsc_SetName(session_, "still"), DSC_OK) << "the channel is untouched";
}

}  // namespace
