#pragma once

// A device the emulator plays on loopback: the keys that start it and the record that attaches it directly.
// Free of GoogleTest, so that tools can use it too.

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/bytes.h"
#include "tarnix.h"

namespace test_support {

struct LoopbackDevice {
  std::string name = "s";
  std::string ip = "127.0.0.2";
  uint8_t mac_last = 0x0d;  // of 02:00:5e:00:00:xx
  uint32_t app = 0x80004100u;
  uint16_t model = 0x4512;
  std::string password = "pw";  // empty: the emulator's default

  // The emulator's --device keys.
  std::string Keys() const {
    char identity[96];
    std::snprintf(identity, sizeof identity, ",app=0x%08x,model=0x%04x,mac=02:00:5e:00:00:%02x",
                  static_cast<unsigned>(app), static_cast<unsigned>(model), static_cast<unsigned>(mac_last));
    return "name=" + name + ",ip=" + ip + identity + (password.empty() ? "" : ",pw=" + password);
  }

  // As a search on 127.0.0.1 would have found it.
  DSINFO Record() const {
    DSINFO d{};
    d.app_id = app;
    d.model = model;
    d.flags = DSC_FLAG_DIRECT;
    d.device_ip = inet_addr(ip.c_str());
    d.reported_ip = d.device_ip;
    d.local_ip = inet_addr("127.0.0.1");  // queries go out from here
    const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x00, 0x00, mac_last};
    for (int i = 0; i < 6; ++i) d.mac[i] = mac[i];
    return d;
  }
};

// The default device's identity as it travels in bytes 8-19 of every query.
inline const Bytes kIdentity = {0x00, 0x41, 0x00, 0x80, 0x12, 0x45, 0x02, 0x00, 0x5e, 0x00, 0x00, 0x0d};

}  // namespace test_support
