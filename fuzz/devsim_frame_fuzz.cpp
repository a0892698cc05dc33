// The emulator's session channel: byte 0 picks a device (devsim_fuzz.h) and, in bits 4-5, how the rest
// is cut into TCP segments (whole, single bytes, 5 or 64 bytes); the rest is what one connection
// receives. Frames are reassembled, answered and logged, and raw transfer data taken, as the emulator's
// loop does.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "channel.h"
#include "devsim_fuzz.h"
#include "fuzz_target.h"
#include "frame.h"
#include "traffic_log.h"
#include "transfer.h"

namespace {

// The log writes a frame that holds secrets with them left out, so its masking meets short frames too;
// the other frames' lines (plain hex) are left out here, as they only cost time.
devsim::TrafficLog& Log() {
  static devsim::TrafficLog log;
  static bool opened = false;
  std::string error;
  if (!opened) opened = log.Open("/dev/null", &error);
  return log;
}

void Record(bool rx, const std::vector<uint8_t>& frame) {
  const std::vector<devsim::FrameSpan> hidden = devsim::SecretSpans(frame, rx);
  for (const devsim::FrameSpan& s : hidden) {
    if (s.first < devsim::wire::kFrameHeaderSize || s.size == 0) __builtin_trap();
  }
  if (!hidden.empty()) Log().Record("d", rx, 0x7f000001, 40000, 0x7f000002, devsim::kChannelPort, frame, hidden);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  devsim_fuzz::Quiet();
  static constexpr size_t kSegments[] = {SIZE_MAX, 1, 5, 64};
  const size_t segment = kSegments[(data[0] >> 4) & 3];
  devsim::Responder responder(devsim_fuzz::Device(data[0]));
  devsim::ChannelState state;
  devsim::wire::FrameReader reader;
  std::vector<uint8_t> frame, raw;
  for (size_t at = 1; at < size;) {
    const size_t n = std::min(segment, size - at);
    reader.Append({data + at, n});
    at += n;
    for (;;) {
      if (state.incoming) {
        devsim::Incoming& in = *state.incoming;
        reader.TakeRaw(static_cast<size_t>(std::min<uint64_t>(in.size - in.received, SIZE_MAX)), &raw);
        devsim::AddIncoming(in, raw);
        if (in.received > in.size) __builtin_trap();
        if (in.received < in.size) break;
        devsim::Finished done = devsim::FinishIncoming(responder, state);
        if (state.incoming) __builtin_trap();
        if (done.reply) Record(false, *done.reply);
        continue;
      }
      auto next = reader.Take(&frame);
      if (next == devsim::wire::FrameReader::Next::kTooLong) return 0;  // the connection ends
      if (next == devsim::wire::FrameReader::Next::kNeedMore) break;
      Record(true, frame);
      devsim::ChannelReply reply = devsim::AnswerFrame(responder, state, frame);
      state.restart = false;  // the connection would end here; the device carries on
      if (!reply.frame.empty()) {
        // A reply frame states its payload's length, but for cmd_badlen='s one more.
        const size_t stated = devsim::wire::kFrameHeaderSize + (size_t{reply.frame[2]} << 8 | reply.frame[3]);
        if (stated != reply.frame.size() && stated != reply.frame.size() + 1) __builtin_trap();
        Record(false, reply.frame);
      }
    }
  }
  return 0;
}
