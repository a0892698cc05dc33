// The transfers on a live channel: an upload with its start frame, data and
// verdict wait, a download, a bank read and a bank write, against a device
// that plays its replies and its timing from the input. Byte 0 picks the path
// and the upload's style; byte 1 the size of the data (16 bytes a step);
// byte 2 how many bytes more than it has the upload announces, and the
// capacity of a download; byte 3 after how many progress calls the caller
// cancels (0: never); then the data; the rest is the device's script.
#include <unistd.h>

#include <memory>

#include "bank.h"
#include "fuzz_target.h"
#include "result.h"
#include "scripted_peer.h"
#include "transfer.h"

namespace {

int g_progress_left = 0;

int32_t DSC_CALL progress(uint32_t, int32_t, int32_t, int32_t) {
  if (g_progress_left == 0) return 1;
  return --g_progress_left == 0 ? 0 : 1;
}

bool internal_result(tarnix::Result r) {
  return fuzz::one_of(r, {tarnix::kOk, tarnix::kMalformed, tarnix::kTimeout, tarnix::kSocketError,
                          tarnix::kCancelled, tarnix::kStatus251, tarnix::kStatus254, tarnix::kStatus252,
                          tarnix::kFileError});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace transfer = tarnix::transfer;
  fuzz::Reader in(data, size);
  const uint8_t path = in.byte();
  const std::vector<uint8_t> image = in.bytes(16 * size_t{in.byte()});
  const uint8_t extra = in.byte();
  g_progress_left = in.byte() % 16;
  const fuzz::DescriptorCheck descriptors;
  fuzz::ChannelPair pair;
  tarnix::Timing timing;
  timing.timeout = 2;
  timing.retries = 1;
  timing.upgrade_timeout = path >> 5;
  timing.proc = progress;
  tarnix::channel::Stream stream;
  stream.fd = pair.library;
  // The device hangs up when its script ends, so that a verdict never sent
  // ends the wait at once.
  fuzz::StreamPeer device(pair.device, in, {.hang_up_at_end = true});
  tarnix::Result r = tarnix::kOk;
  const uint32_t announced = static_cast<uint32_t>(image.size()) + (extra % 4 == 0 ? extra : 0);
  switch (path % 5) {
    case 0:
    case 1: {
      // Both styles, with no store margin so that the waits stay short.
      const transfer::Style style{path % 5 == 0, (path & 8) != 0, 0};
      transfer::MemorySource source(image.data(), image.size());
      r = fuzz::bounded([&] { return transfer::upload(8, stream, source, announced, timing, style); });
      break;
    }
    case 2: {
      const uint32_t capacity = 1 + extra * 16u;
      const auto buffer = std::make_unique<uint8_t[]>(capacity);
      uint32_t total = 0;
      r = fuzz::bounded([&] { return transfer::download(13, stream, buffer.get(), capacity, timing, &total); });
      break;
    }
    case 3: {
      uint8_t request[tarnix::bank::kReadRequestSize];
      const uint8_t bank[4] = {1, 0, 0, 0}, offset[4] = {}, length[4] = {0, 0, 1, 0};
      tarnix::bank::encode_read(request, bank, offset, length);
      const uint32_t capacity = 1 + extra * 16u;
      const auto buffer = std::make_unique<uint8_t[]>(capacity);
      uint32_t reported = 0;
      const tarnix::bank::ReadTarget target{buffer.get(), capacity, 2, &reported};
      r = fuzz::bounded([&] { return tarnix::bank::read(stream, timing, request, target); });
      break;
    }
    default: {
      uint8_t request[tarnix::bank::kWriteRequestSize];
      const uint8_t bank[4] = {2, 0, 0, 0};
      tarnix::bank::encode_write(request, static_cast<uint32_t>(image.size()), bank);
      r = fuzz::bounded([&] {
        return tarnix::bank::write(stream, timing, request, image.data(), static_cast<uint32_t>(image.size()));
      });
    }
  }
  device.finish();
  device.drain_rest();
  fuzz::require(internal_result(r));
  // Success leaves the stream in step; a cancel, a socket error or a source
  // that ran dry never does (the channel must then go).
  if (r == tarnix::kOk) fuzz::require(stream.in_step);
  if (fuzz::one_of(r, {tarnix::kCancelled, tarnix::kSocketError, tarnix::kFileError})) fuzz::require(!stream.in_step);
  if (path % 5 < 2) {
    // Only bytes that were read go out: the start frame, then a prefix of the image.
    const std::vector<uint8_t>& sent = device.received();
    const size_t head = tarnix::channel::kHeaderSize + 4;
    if (sent.size() > head) {
      fuzz::require(sent.size() - head <= image.size());
      fuzz::require(std::equal(sent.begin() + head, sent.end(), image.begin()));
    }
  }
  close(pair.library);
  close(pair.device);
  return 0;
}
