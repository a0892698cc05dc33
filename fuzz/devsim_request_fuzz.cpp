// The emulator's datagram handling: byte 0 picks a device (devsim_fuzz.h), then datagrams follow, each
// after its length (2 bytes, big-endian; the last one takes what is left), answered in turn by one
// Responder, so that counts such as answer_nth= see a sequence.
#include <algorithm>
#include <cstdint>

#include "devsim_fuzz.h"
#include "fuzz_target.h"
#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  devsim_fuzz::Quiet();
  devsim::Responder responder(devsim_fuzz::Device(data[0]));
  const devsim::Faults& faults = responder.device().faults;
  size_t at = 1;
  for (int datagrams = 0; at < size && datagrams < 16; ++datagrams) {
    size_t length = size - at;
    if (length >= 2) {
      length = std::min<size_t>(size_t{data[at]} << 8 | data[at + 1], length - 2);
      at += 2;
    }
    auto reply = responder.Respond({data + at, length});
    at += length;
    if (!reply) continue;
    // A reply fits a datagram, and unless cut short holds the header and the device's identity.
    if (reply->size() > devsim::kMaxDatagram) __builtin_trap();
    if (!faults.truncate && reply->size() < 20) __builtin_trap();
  }
  return 0;
}
