// dsc_GetNetstat_ex against a device that picks each page's count and
// continuation itself. Bytes 0-1: the caller's count (1 to 256), byte 2 the
// retry count (1 to 3); the rest is the device's script (see DatagramPeer:
// an answer's payload starts at byte 20, count at 20-21, continuation at 22-23).
#include <memory>

#include "fuzz_target.h"
#include "scripted_peer.h"

namespace {

// Request bytes 20-21 (big-endian): how many entries are still wanted.
size_t wanted(const std::vector<uint8_t>& request) {
  return request.size() >= 22 ? (size_t{request[20]} << 8 | request[21]) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const int32_t count = 1 + in.be16() % 256;
  const int32_t retries = 1 + in.byte() % 3;
  fuzz::DatagramPeer::socket_fd();
  fuzz::DatagramPeer::flush();
  const fuzz::DescriptorCheck descriptors;
  fuzz::FuzzSession session(0x80003002u, 3, retries);
  // Exactly the caller's array, marked so that every byte the library leaves
  // or clears shows.
  const auto entries = std::make_unique<NETSTATINFO[]>(static_cast<size_t>(count));
  std::memset(entries.get(), 0xA5, sizeof(NETSTATINFO) * static_cast<size_t>(count));
  int32_t got = -7;
  fuzz::DatagramPeer device(in);
  const int32_t r = fuzz::bounded([&] { return dsc_GetNetstat_ex(session.number(), count, &got, entries.get()); });
  device.finish();
  fuzz::require(fuzz::one_of(r, {DSC_OK, DSC_ETIMEOUT, DSC_ESOCKET, DSC_ECANCELLED}));
  if (r == DSC_OK) {
    fuzz::require(got >= 0 && got <= count);
    // Cleared before the first request: nothing past the entries that came.
    const auto* rest = reinterpret_cast<const uint8_t*>(entries.get() + got);
    for (size_t i = 0; i < sizeof(NETSTATINFO) * static_cast<size_t>(count - got); ++i) fuzz::require(rest[i] == 0);
  } else {
    fuzz::require(got == -7);
  }
  // Each page brings an entry or ends the reading: at most count + 1 pages,
  // each sent at most retry count times; each asks for what is still missing.
  size_t pages = 0;
  for (const auto& request : device.requests()) {
    if (request.empty() || request[0] != 29) continue;
    ++pages;
    fuzz::require(wanted(request) >= 1 && wanted(request) <= static_cast<size_t>(count));
  }
  fuzz::require(pages <= static_cast<size_t>(count + 1) * static_cast<size_t>(retries));
  return 0;
}
