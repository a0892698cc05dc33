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

#include "devsim_session.h"
#include "md5.h"
#include "tarnix.h"

namespace {

// One file per process: the test cases run as parallel processes, and each
// removes its file once the crypto library has read it.
const std::string kConfigPath = "/tmp/tarnix-no-md5-" + std::to_string(getpid()) + ".cnf";

// Runs before main, so before the crypto library reads its configuration.
const bool g_configured = [] {
  std::ofstream(kConfigPath) << "openssl_conf = openssl_init\n[openssl_init]\nalg_section = evp_properties\n"
                                "[evp_properties]\ndefault_properties = fips=yes\n";
  return setenv("OPENSSL_CONF", kConfigPath.c_str(), 1) == 0;
}();

class NoDigest : public devsim_session::Session {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_configured);
    ASSERT_FALSE(tarnix::md5_works()) << "the configuration should have taken MD5 away";
    // The emulator, a separate program, keeps its digests.
    unsetenv("OPENSSL_CONF");
    std::remove(kConfigPath.c_str());
  }
  size_t channel_messages() const {
    size_t n = 0;
    for (const auto& e : devsim_->Received())
      if (e.local_port == 4900) ++n;
    return n;
  }
};

TEST_F(NoDigest, DigestLoginFailsBeforeConnecting) {
  Start("", false, 0x4512, 0x80004100u);
  EXPECT_EQ(dsc_Login(session_, "pw"), DSC_EFAIL);
  EXPECT_EQ(channel_messages(), 0u);
}

TEST_F(NoDigest, MaskedCommandsSendNothing) {
  Start("", true, 0x4512, 0x80004000u);  // the plain family logs in without a digest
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
