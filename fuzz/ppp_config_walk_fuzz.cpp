// dsc_GetPPPConfig over the channel against a device whose replies (and their
// count of entries) come from the input. Byte 0: the entry asked for (0: the
// walk over every entry the device reports); the rest is the device's script.
#include <unistd.h>

#include <cstring>
#include <memory>

#include "channel.h"
#include "fuzz_target.h"
#include "scripted_peer.h"
#include "session_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMost = 16;
  fuzz::Reader in(data, size);
  const int32_t entry = in.byte() % 17;
  const fuzz::DescriptorCheck descriptors;
  {
    fuzz::FuzzSession session(0x80003002u, 2, 1);
    std::strcpy(tarnix::checked_session(session.number())->password, "secret");
    fuzz::ChannelPair pair;
    session.give_channel(pair.library);
    // Exactly what a caller that wants every entry gives: sixteen records.
    const auto config = std::make_unique<PPPCONFIGINFO[]>(kMost);
    fuzz::StreamPeer device(pair.device, in);
    const int32_t r = fuzz::bounded([&] { return dsc_GetPPPConfig(session.number(), entry, config.get()); });
    device.finish();
    fuzz::require(fuzz::command_result(r) && r != DSC_ENOCHANNEL);
    if (session.channel() != -1) fuzz::require_in_step(device, session.channel());

    // The entries asked for: the one named, or 1, 2, ... in turn, never past the sixteenth.
    const std::vector<uint8_t>& sent = device.received();
    uint8_t expected = entry == 0 ? 1 : static_cast<uint8_t>(entry);
    for (size_t at = 0; at + 8 <= sent.size(); at += 8) {
      fuzz::require(sent[at] == 114 && sent[at + 4] == expected);
      fuzz::require(entry == 0 ? expected < kMost : expected == entry);
      ++expected;
    }
    close(pair.device);
  }
  return 0;
}
