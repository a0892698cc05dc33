// What the backends share: the parts of the platform layer that need no
// system header. Included only by the backends' files.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnix::platform {

struct InterfaceAddress {
  unsigned index;  // the system's interface index
  uint32_t addr;   // network byte order
};

// The list local_ipv4_addresses() returns, from the addresses of the
// interfaces that are up (loopback left out): in interface order, at most
// kMaxLocalAddresses; when there is none, 127.0.0.1 if loopback is up.
std::vector<uint32_t> order_local_addresses(std::vector<InterfaceAddress> found, bool loopback_up);

}  // namespace tarnix::platform
