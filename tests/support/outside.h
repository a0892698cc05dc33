#pragma once

// The network lab's device outside the workstation's subnet (tests/lab/lab.h): the emulator keys that play it,
// a search for it from the workstation, and the temporary entries the library writes for it there.

#include <arpa/inet.h>

#include <string>

#include "lab/lab.h"
#include "support/bytes.h"
#include "tarnix.h"

namespace test_support {

inline constexpr char kOutsideIp[] = "192.168.77.2";

// The MAC its interface really has, so that the neighbour entry the library writes lets frames reach it.
inline std::string OutsideMac(const lab::Lab& lab) { return Trim(lab.Run("outside", "cat /sys/class/net/eth0/address")); }

// The emulator's keys for it, with that MAC; it answers broadcast searches.
inline std::string OutsideKeys(const std::string& mac) {
  return std::string("name=far,ip=") + kOutsideIp + ",app=0x80004012,model=0x4512,mac=" + mac + ",bcast=1";
}

// The workstation's permanent neighbour entries and its host routes of metric 20, as `ip` lists them.
inline std::string Neighbours(const lab::Lab& lab) { return Trim(lab.Run("ws", "ip neigh show nud permanent")); }
inline std::string HostRoutes(const lab::Lab& lab) {
  return Trim(lab.Run("ws", "ip -4 route show | grep 'metric 20' || true"));
}

struct OutsideSearch {
  int32_t result = DSC_EFAIL;  // of dsc_EnumSearch
  int count = 0;               // records of the outside device
  DSINFO record{};             // its last one
};

// Search procedures are plain functions.
inline OutsideSearch g_outside_search;
inline int32_t DSC_CALL KeepOutside(DSINFO* d) {
  if (d != nullptr && d->device_ip == inet_addr(kOutsideIp)) {
    g_outside_search.record = *d;
    ++g_outside_search.count;
  }
  return 1;
}

// A broadcast search from the workstation waiting timeout ms for replies, with one attempt; the search options
// are the library's defaults again afterwards.
inline OutsideSearch FindOutside(const lab::Lab& lab, int32_t timeout) {
  g_outside_search = OutsideSearch{};
  dsc_SetSearchOpt(timeout, 1);
  {
    lab::Lab::InWorkstation inside(lab);
    g_outside_search.result = dsc_EnumSearch(0, KeepOutside);
  }
  dsc_SetSearchOpt(1000, 5);
  return g_outside_search;
}

}  // namespace test_support
