// The command exchange against a device that answers late, twice, in pieces,
// for another command or not at all. Byte 0: how many commands (up to 7),
// then one byte each to pick them; the rest is the device's script (see
// scripted_peer.h). The session's channel is one end of a socket pair.
#include <unistd.h>

#include "fuzz_target.h"
#include "scripted_peer.h"
#include "session_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const size_t commands = in.byte() % 8;
  fuzz::Reader picks = in.split(commands);
  fuzz::peer_address();  // the namespace first, before any descriptor is counted
  const fuzz::DescriptorCheck descriptors;
  {
    fuzz::FuzzSession session(0x80003002u, 2, 1);
    fuzz::ChannelPair pair;
    session.give_channel(pair.library);
    fuzz::StreamPeer device(pair.device, in);
    fuzz::run_commands(session, picks);
    device.finish();
    if (session.channel() != -1) fuzz::require_in_step(device, session.channel());
    close(pair.device);
  }
  return 0;
}
