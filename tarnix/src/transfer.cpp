/*
 * Sends image files to the device over a session's stream and receives data from it. Each export
 * checks the session and path, opens the file, wraps it in a Source, opens a SessionStream and
 * calls upload. upload sends a start frame, streams the image in chunks, waits within the upgrade
 * time-out for a verdict, and judges that reply. A firmware file carries two sections behind a
 * header that starts with "*FRM". The sections are uploaded one after the other, each with a share
 * of the time-out that is put back afterwards. The stream's in_step flag records whether the next
 * bytes on the socket begin a fresh frame.
 */
#include "transfer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "channel.h"
#include "guard.h"
#include "layout.h"
#include "reach.h"
#include "result.h"
#include "wire.h"

namespace tarnix::transfer {

// Reads into the source's own chunk_, so *out stays valid only until the next call. A short read
// or an n larger than chunk_ fails.
bool FileSource::next(size_t n, const uint8_t** out) {
  if (n > sizeof chunk_ || file_.read(chunk_, n) != n) return false;
  *out = chunk_;
  return true;
}

// Hands out a pointer into the caller's memory and copies nothing. When fewer than n bytes are
// left it fails without moving its position.
bool MemorySource::next(size_t n, const uint8_t** out) {
  if (n > left_) return false;
  *out = data_;
  data_ += n;
  left_ -= n;
  return true;
}

// Whole percent, rounded down, capped at 100. For example, part 37 of whole 200 gives 3700 / 200 =
// 18, or 10 when in_tens. A whole of zero or less counts as done.
int32_t percent(uint64_t part, int64_t whole, bool in_tens) {
  if (whole <= 0) return 100;
  uint64_t p = part * 100 / static_cast<uint64_t>(whole);
  if (in_tens) p = p / 10 * 10;
  return static_cast<int32_t>(std::min<uint64_t>(p, 100));
}

// Only a bare header is a verdict. Anything shorter or longer is kMalformed before the header is
// judged.
Result judge_final(uint8_t code, const uint8_t* data, size_t len) {
  if (len != channel::kHeaderSize) return kMalformed;
  return channel::judge_reply(code, data, len);
}

namespace {

// The progress procedure with the transfer's code: false to cancel.
struct Reporter {
  // A reference, so a Reporter must not outlive the Timing it reports through.
  const Timing& timing;
  uint32_t code;
  bool operator()(int32_t stage, int32_t pct) const { return timing.proceed(code, stage, pct); }
};

}  // namespace

Result upload(uint8_t code, channel::Stream& st, Source& source, uint32_t size, const Timing& timing,
           const Style& style) {
  const Reporter report{timing, kProgressBit | code};
  uint8_t start[channel::kHeaderSize + layout::UploadStart::kSize];
  channel::encode_header(start, code, layout::UploadStart::kSize);
  wire::put_be32(start + channel::kHeaderSize + layout::UploadStart::kImageSize, size);
  // With answered_start the start frame is a full exchange. Otherwise it only goes out, and
  // in_step is cleared first so that a send that fails partway leaves the stream marked out of
  // step.
  if (style.answered_start) {
    uint8_t reply[channel::kHeaderSize];
    size_t got = 0;
    const Result r = channel::frame_exchange(code, st, start, sizeof start, reply, sizeof reply, timing, &got);
    if (r != kOk) return r;
  } else {
    st.in_step = false;
    if (const Result r = channel::send_all(st, start, sizeof start, timing, report.code); r != kOk) return r;
  }
  // From here the device takes what follows as the image, whatever happens.
  st.in_step = false;

  // The empty-wait count runs over the whole data phase. A chunk is read
  // once and may go out in several sends when the socket takes only part.
  uint32_t empty = 0;
  const uint8_t* chunk = nullptr;
  size_t chunk_left = 0;
  // The empty-wait count is never reset. With retry_count 3, three empty waits pass and the fourth
  // returns kTimeout, however much data moved in between.
  for (uint32_t sent = 0; sent < size;) {
    if (!report(kStageData, percent(sent, size, style.in_tens))) return kCancelled;
    const int w = platform::tcp_wait_writable(st.fd, timing.wait_ms());
    if (w < 0) return kSocketError;
    if (w == 0) {
      if (empty >= timing.retry_count()) return kTimeout;
      ++empty;
      continue;
    }
    // A new chunk is drawn only once the previous one is fully sent. The min keeps the last chunk
    // ending exactly at size.
    if (chunk_left == 0) {
      chunk_left = std::min<size_t>(kChunk, size - sent);
      if (!source.next(chunk_left, &chunk)) return kFileError;
    }
    // A partial send moves chunk forward, so the rest of the same chunk goes out on the next turn.
    const long n = platform::tcp_send_some(st.fd, chunk, chunk_left);
    if (n < 0) return kSocketError;
    chunk += n;
    chunk_left -= static_cast<size_t>(n);
    sent += static_cast<uint32_t>(n);
  }
  platform::tcp_flush(st.fd);
  if (!report(kStageData, 100)) return kCancelled;

  // Each look waits for the verdict instead of sleeping, so it is read the
  // moment it arrives; the looks still come about every kLookMs.
  const int64_t limit64 = std::max<int64_t>(0, int64_t{timing.upgrade_timeout} + style.margin_ms);
  // The limit is the upgrade time-out plus the margin, clamped to 0..kLongestWaitMs. For example,
  // 60000 with a margin of -5000 gives 55000.
  const uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(limit64, kLongestWaitMs));
  const uint32_t begin = platform::tick_ms();
  for (;;) {
    uint32_t elapsed = platform::tick_diff(platform::tick_ms(), begin);
    // Progress is measured against the bare upgrade time-out, not the limit, so it can reach 100
    // before the limit runs out.
    if (!report(kStageStore, percent(elapsed, timing.upgrade_timeout, style.in_tens))) return kCancelled;
    const uint32_t left = elapsed >= limit ? 0 : limit - elapsed;
    const int r = platform::tcp_wait_readable(st.fd, std::min(kLookMs, left));
    if (r < 0) return kSocketError;
    elapsed = platform::tick_diff(platform::tick_ms(), begin);
    // Past the limit the verdict is not read, even when it has just come.
    if (elapsed >= limit) return kTimeout;
    if (r > 0) break;
  }
  if (!report(kStageStore, 100)) return kCancelled;
  uint8_t reply[channel::kHeaderSize] = {};
  // A single recv. A failed or short read reaches judge_final with fewer bytes and becomes
  // kMalformed.
  const long n = platform::tcp_recv(st.fd, reply, sizeof reply);
  const size_t got = n < 0 ? 0 : static_cast<size_t>(n);
  // Stays in step only if exactly one whole reply header was read.
  st.in_step = got == channel::kHeaderSize && channel::is_whole_reply(code, reply, got);
  return judge_final(code, reply, got);
}

// Asks for data with an empty request. The reply must carry the announced total, and that many
// bytes follow it on the stream.
Result download(uint8_t code, channel::Stream& st, uint8_t* buffer, uint32_t capacity, const Timing& timing,
             uint32_t* total) {
  const uint32_t begin = platform::tick_ms();
  uint8_t request[channel::kHeaderSize];
  channel::encode_header(request, code, 0);
  uint8_t reply[channel::kHeaderSize + layout::DownloadReply::kSize];
  size_t got = 0;
  const Result r = channel::frame_exchange(code, st, request, sizeof request, reply, sizeof reply, timing, &got);
  if (r != kOk) return r;
  // A reply without the total is no download reply.
  if (got != sizeof reply) {
    st.in_step = false;
    return kMalformed;
  }
  const uint32_t announced = wire::Reader{reply, got}.be32(channel::kHeaderSize + layout::DownloadReply::kTotal);
  // *total is set even when receiving the data fails later.
  if (total != nullptr) *total = announced;
  // The data follow the reply: the stream is in step again only after the last byte.
  st.in_step = announced == 0;

  // Only capacity bytes are kept. The rest is still read and dropped so the stream ends in step.
  // For example, announced 5000 with capacity 4096 keeps 4096 and discards 904. begin was taken
  // before the request, so the exchange counts against the bound.
  const Incoming data{buffer, std::min(announced, capacity), announced, timing.wait_ms(), begin,
                      kProgressBit | code, kSocketError};
  uint32_t empty = 0;
  if (const Result r = receive_data(st, timing, data, &empty); r != kOk) return r;
  st.in_step = true;
  return kOk;
}

// Receives in.size bytes, keeping the first in.keep in in.into. The overall bound counts from
// in.begin, and *empty carries the empty-wait count across calls.
Result receive_data(const channel::Stream& st, const Timing& timing, const Incoming& in, uint32_t* empty) {
  const uint32_t bound = timing.transfer_bound_ms();
  uint8_t scratch[kScratch];
  for (uint32_t done = 0; done < in.size;) {
    if (in.progress_code != 0 && !timing.proceed(in.progress_code, kStageData, percent(done, in.size, false)))
      return kCancelled;
    // A trickle keeps each wait short of its time-out; the whole has a bound too.
    const uint32_t spent = platform::tick_diff(platform::tick_ms(), in.begin);
    if (spent >= bound) return kTimeout;
    // No single wait runs past what is left of the bound.
    const int w = platform::tcp_wait_readable(st.fd, std::min(in.wait_ms, bound - spent));
    if (w < 0) return kSocketError;
    if (w == 0) {
      // Checked again after an empty wait, which may have used up the last of the bound.
      if (platform::tick_diff(platform::tick_ms(), in.begin) >= bound) return kTimeout;
      if (*empty >= timing.retry_count()) return kTimeout;
      ++*empty;
      continue;
    }
    // The kept part lands in place; the excess goes through one reused scratch area.
    const bool keeping = done < in.keep;
    uint8_t* at = keeping ? in.into + done : scratch;
    // Kept bytes come at most kChunk at a time and never past in.keep. Discarded bytes come at
    // most kScratch at a time.
    const size_t most = keeping ? std::min<size_t>(kChunk, in.keep - done) : std::min<size_t>(kScratch, in.size - done);
    const long n = platform::tcp_recv(st.fd, at, most);
    if (n < 0) return in.on_recv_error;
    // Zero bytes from a readable socket means the peer closed before the announced size arrived.
    if (n == 0) return kMalformed;
    done += static_cast<uint32_t>(n);
  }
  return kOk;
}

// Added in 64 bits, so an offset near UINT32_MAX plus a length cannot wrap and pass.
bool sections_fit(const Section sections[2], uint64_t file_size) {
  for (size_t i = 0; i < 2; ++i)
    if (uint64_t{sections[i].offset} + sections[i].length > file_size) return false;
  return true;
}

bool has_magic(const uint8_t* data, size_t len) {
  return len >= kMagicSize && std::memcmp(data, "*FRM", kMagicSize) == 0;
}

// Both descriptors sit at fixed offsets in the header and are little-endian. The length check
// covers both reads.
bool decode_descriptors(const uint8_t* data, size_t len, Section out[2]) {
  if (len < kFirmwareHeaderSize) return false;
  for (size_t i = 0; i < 2; ++i) {
    using D = layout::FirmwareDescriptor;
    const wire::Reader d = wire::Reader{data, len}.from(kDescriptorOffset + i * kDescriptorSize);
    out[i] = Section{d.le16(D::kType), d.le32(D::kOffset), d.le32(D::kLength)};
  }
  return true;
}

// Only types 1 to 3 have an upload code. Any other type gives 0, which the caller refuses.
uint8_t section_code(uint16_t type) {
  static constexpr struct {
    uint16_t type;
    uint8_t code;
  } kTypes[] = {{1, kKernelImage}, {2, kFileImage}, {3, kApplicationImage}};
  for (const auto& t : kTypes)
    if (t.type == type) return t.code;
  return 0;
}

// The time-out is split in proportion to the section lengths and truncated. For example, 1000 with
// lengths 1 and 2 gives 333 and 666, one short of the total. With both lengths zero each gets
// half.
void split_timeout(int32_t total, uint32_t l1, uint32_t l2, int32_t* t1, int32_t* t2) {
  const double sum = static_cast<double>(l1) + static_cast<double>(l2);
  const double share1 = sum > 0 ? static_cast<double>(l1) / sum : 0.5;
  const double share2 = sum > 0 ? static_cast<double>(l2) / sum : 0.5;
  *t1 = static_cast<int32_t>(static_cast<double>(total) * share1);
  *t2 = static_cast<int32_t>(static_cast<double>(total) * share2);
}

// Header bytes up to the first zero, or kWebHeaderSize, must match text from its fifth character
// on. With text "abcdXY", the header "XY" followed by a zero matches, and "XYZ" does not. A header
// that stops early matches as a prefix.
bool header_matches(const uint8_t* header, size_t len, const char* text) {
  const size_t n = std::min(len, kWebHeaderSize);
  const char* against = std::strlen(text) >= 4 ? text + 4 : "";
  const size_t against_len = std::strlen(against);
  for (size_t i = 0; i < n && header[i] != 0; ++i)
    if (i >= against_len || static_cast<char>(header[i]) != against[i]) return false;
  return true;
}

}  // namespace tarnix::transfer

// ---- Exports ------------------------------------------------------------------

namespace {

using namespace tarnix;
using namespace tarnix::transfer;

// Session and path (-5), then the channel (-12); nothing is opened before.
template <typename Body>
int32_t checked(int32_t session, const char* path, Body&& body) {
  return with_session(session, Needs::kChannelAfterArguments, path != nullptr, std::forward<Body>(body));
}

Result upgrade_image(Session& s, const char* path, Code code) {
  platform::ReadFile file;
  // An image larger than the 32-bit size field cannot be announced.
  if (!file.open(path) || file.size() > UINT32_MAX) return kFileError;
  FileSource source(file);
  // The bracket is declared before the stream, so it is destroyed after the stream closes.
  const reach::TemporaryEntries bracket(*s.record);
  channel::SessionStream stream(s);
  if (stream.status() != kOk) return stream.status();
  return upload(code, *stream, source, static_cast<uint32_t>(file.size()), s.timing, kImageStyle);
}

// Puts the session's upgrade time-out back on every path.
class KeepUpgradeTimeout {
 public:
  explicit KeepUpgradeTimeout(Timing& t) : timing_(t), saved_(t.upgrade_timeout) {}
  ~KeepUpgradeTimeout() { timing_.upgrade_timeout = saved_; }
  KeepUpgradeTimeout(const KeepUpgradeTimeout&) = delete;
  KeepUpgradeTimeout& operator=(const KeepUpgradeTimeout&) = delete;
  // The time-out as it was before any share was set, and the total that split_timeout divides.
  int32_t saved() const { return saved_; }

 private:
  Timing& timing_;
  int32_t saved_;
};

Result upgrade_firmware(Session& s, const char* path, const char* text) {
  platform::ReadFile file;
  if (!file.open(path)) return kFileError;
  uint8_t head[kFirmwareHeaderSize];
  const size_t got = file.read(head, sizeof head);
  Section sections[2];
  // A file too short for the header fails here through the length checks.
  if (!has_magic(head, got) || !decode_descriptors(head, got, sections)) return kStatus252;
  const uint8_t codes[2] = {section_code(sections[0].type), section_code(sections[1].type)};
  // A section without an upload code of its own is refused before anything is sent.
  if (codes[0] == 0 || codes[1] == 0) return kStatus252;
  // So is a section that runs past the end of the file: once its start frame
  // is answered the device would take whatever follows as the image.
  if (!sections_fit(sections, file.size())) return kFileError;
  // The check applies only to non-empty text and reads at the first section's offset. The loop
  // below seeks again, so this read does not disturb the uploads.
  if (text != nullptr && text[0] != '\0') {
    uint8_t header[kWebHeaderSize] = {};
    if (!file.seek(sections[0].offset)) return kFileError;
    const size_t have = file.read(header, sizeof header);
    if (!header_matches(header, have, text)) return kStatus252;
  }

  // Declared before the loop, so the session's time-out is restored on every return, including
  // failures.
  const KeepUpgradeTimeout keep(s.timing);
  int32_t shares[2];
  split_timeout(keep.saved(), sections[0].length, sections[1].length, &shares[0], &shares[1]);
  for (size_t i = 0; i < 2; ++i) {
    if (!file.seek(sections[i].offset)) return kFileError;
    // upload reads its waiting limit from s.timing, so each section waits within its own share.
    s.timing.upgrade_timeout = shares[i];
    FileSource source(file);
    const reach::TemporaryEntries bracket(*s.record);
    channel::SessionStream stream(s);
    if (stream.status() != kOk) return stream.status();
    const Result r = upload(codes[i], *stream, source, sections[i].length, s.timing, kImageStyle);
    // A failed first section stops the run, and the second section is never sent.
    if (r != kOk) return r;
  }
  return kOk;
}

int32_t image_export(int32_t session, const char* path, Code code) {
  return checked(session, path, [&](SessionUse& s) { return upgrade_image(*s, path, code); });
}

int32_t firmware_export(int32_t session, const char* path, const char* text) {
  return checked(session, path, [&](SessionUse& s) { return upgrade_firmware(*s, path, text); });
}

}  // namespace

extern "C" {

// Behaves the same as dsc_UpgradeKernel.
DSC_EXPORT int32_t DSC_CALL dsc_Upgrade(int32_t session, const char* path) {
  return image_export(session, path, kKernelImage);
}
DSC_EXPORT int32_t DSC_CALL dsc_UpgradeKernel(int32_t session, const char* path) {
  return image_export(session, path, kKernelImage);
}
DSC_EXPORT int32_t DSC_CALL dsc_UpgradeAP(int32_t session, const char* path) {
  return image_export(session, path, kApplicationImage);
}
DSC_EXPORT int32_t DSC_CALL dsc_UpgradeFile(int32_t session, const char* path) {
  return image_export(session, path, kFileImage);
}
// No text, so the section header is not checked.
DSC_EXPORT int32_t DSC_CALL dsc_UpgradeAPKernel(int32_t session, const char* path) {
  return firmware_export(session, path, nullptr);
}
DSC_EXPORT int32_t DSC_CALL dsc_Upgrade_WebKernel(int32_t session, const char* path, const char* text) {
  return firmware_export(session, path, text);
}

}  // extern "C"
