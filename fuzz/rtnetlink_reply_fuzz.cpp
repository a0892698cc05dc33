// A datagram from the kernel's rtnetlink socket as the neighbour and route
// backend reads it: the first byte picks the decoder, the rest is the datagram.
#include <cstdint>

#include "fuzz_target.h"
#include "platform/linux_rtnetlink.h"

namespace rtnl = tarnix::platform::rtnl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr uint32_t kSeq = 7;
  constexpr uint32_t kAddr = 0x0200000a;  // 10.0.0.2
  if (data[0] & 1) {
    // The kernel's answer is passed on as it came; only the reading is checked.
    (void)rtnl::read_ack(data + 1, size - 1, kSeq);
  } else {
    const rtnl::DumpPart part = rtnl::read_address_dump(data + 1, size - 1, kSeq, kAddr);
    // A failed dump never names an interface.
    if (part.status == rtnl::DumpPart::Status::kFailed && part.found) __builtin_trap();
  }
  return 0;
}
