// A program bound to tarnix.dll through its import library, as a client is:
// the DLL loads (starting Windows Sockets on its own) and its exports work.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstring>

#include "tarnix.h"

namespace {

TEST(TarnixDll, ExportsWorkThroughTheImportLibrary) {
  char name[40] = {};
  EXPECT_EQ(dsc_GetName(255, name), DSC_EINVAL);  // a free session

  DSINFO d{};
  d.app_id = 0x80004100u;
  d.model = 0x4512;
  d.flags = DSC_FLAG_DIRECT;
  d.device_ip = inet_addr("127.77.16.2");
  d.local_ip = inet_addr("127.0.0.1");
  const uint8_t mac[6] = {0x02, 0x00, 127, 77, 16, 2};
  std::memcpy(d.mac, mac, sizeof mac);
  int32_t session = -1;
  ASSERT_EQ(dsc_Attach(&d, &session), DSC_OK);
  ASSERT_EQ(dsc_LibSetTimeout(session, 1000, 2), DSC_OK);
  EXPECT_EQ(dsc_GetName(session, name), DSC_OK);
  EXPECT_STREQ(name, "Hall-7");
  EXPECT_EQ(dsc_Detach(session), DSC_OK);
}

}  // namespace
