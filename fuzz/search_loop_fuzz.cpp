// A directed dsc_EnumSearch at the fake device, which answers each round with
// replies of its choice (any identity, any status, twice, before the request,
// raw datagrams). Byte 0: the idle-round count (1 to 3); byte 1: after how
// many calls the search procedure stops the search (0: never); the rest is the
// device's script (see DatagramPeer: a search reply's identity is payload
// bytes 0-11 after the first 20 bytes are taken from the request... which the
// device echoes, so the fuzzer finds the layout from the seeds).
#include <arpa/inet.h>

#include "fuzz_target.h"
#include "scripted_peer.h"

namespace {

struct Seen {
  int calls = 0;
  int stop_at = 0;
  int devices = 0;
  int accepted = 0;
  bool records_ok = true;
};
Seen* g_seen = nullptr;

int32_t DSC_CALL on_found(DSINFO* info) {
  Seen& seen = *g_seen;
  ++seen.calls;
  const bool go_on = seen.stop_at == 0 || seen.calls < seen.stop_at;
  if (info != nullptr) {
    ++seen.devices;
    if (go_on) ++seen.accepted;
    // A directed search's device is reached directly, at the address it answered from.
    seen.records_ok = seen.records_ok && info->flags == DSC_FLAG_DIRECT && info->device_ip == fuzz::peer_address() &&
                      info->reserved1 == 0 && info->reserved2[0] == 0 && info->reserved2[1] == 0;
  }
  return go_on ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const int32_t rounds = 1 + in.byte() % 3;
  Seen seen;
  seen.stop_at = in.byte() % 8;
  g_seen = &seen;
  fuzz::DatagramPeer::socket_fd();
  fuzz::DatagramPeer::flush();
  const fuzz::DescriptorCheck descriptors;
  dsc_SetSearchOpt(3, rounds);
  fuzz::DatagramPeer device(in);
  const int32_t r = fuzz::bounded([] { return dsc_EnumSearch(static_cast<int32_t>(fuzz::peer_address()), on_found); });
  device.finish();
  fuzz::require(fuzz::one_of(r, {DSC_OK, DSC_ETIMEOUT, DSC_ESOCKET, DSC_EFAIL}));
  fuzz::require(seen.records_ok);
  // A directed search ends with its first device: success exactly when the
  // search procedure took one.
  fuzz::require(seen.devices <= 1);
  if (r != DSC_ESOCKET) fuzz::require((r == DSC_OK) == (seen.accepted == 1));
  // Each request lists the devices found so far: none, as it ends with the first.
  for (const auto& request : device.requests()) fuzz::require(request.size() == 8);
  g_seen = nullptr;
  return 0;
}
