/*
 * Handles the emulated device's file and bank transfers over the session channel. An upload's
 * start handler stores an Incoming in the ChannelState. AddIncoming() adds the data bytes that
 * follow, and FinishIncoming() stores the result in the device's Settings and builds the verdict
 * frame. Downloads (configuration, log, bank read) answer with a 4-byte big-endian size and then
 * the raw data. The device's Faults can shorten that data, change the upload status, delay the
 * verdict, drop it or corrupt its length field.
 */
#include "transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame.h"

namespace devsim {
namespace {

using namespace wire;
using Bytes = std::span<const uint8_t>;

constexpr uint8_t kKernelImage = 5;
constexpr uint8_t kFileImage = 6;
constexpr uint8_t kApplicationImage = 8;
constexpr uint8_t kConfigUpload = 11;
constexpr uint8_t kConfigNoErase = 30;
constexpr uint8_t kBankWrite = 20;
constexpr uint8_t kBankRefused = 2;
constexpr uint8_t kBankWriteRefused = 0;
// Padding value for the bank_extra fault, added past the real bank contents.
constexpr uint8_t kFillerByte = 0xee;  // what a bank read sends beyond the bank with bank_extra=

// Start frame: the size of the data that follows, big-endian.
struct StartPayload {
  static constexpr size_t kSize = 0, kLength = 4;
};
// Bank write: data length big-endian, bank little-endian; the data follow.
struct BankWritePayload {
  static constexpr size_t kLength = 0, kBank = 4, kSize = 8;
};
// Bank read: bank and offset little-endian; the length big-endian or little-endian, whichever fits a bank.
struct BankReadPayload {
  static constexpr size_t kBank = 0, kOffset = 4, kLength = 8, kSize = 12;
};
// Bank read reply: the size of the data that follow, big-endian, then 4 bytes the peer does not read.
struct BankReadReply {
  static constexpr size_t kSize = 0, kUnread = 4, kLength = 8;
};
static_assert(BankReadReply::kUnread + 4 == BankReadReply::kLength);

// Upload codes for which a status of 0 also counts as success; see TransferAccepted().
bool StatusZeroSucceeds(uint8_t code) {
  return code == kKernelImage || code == kFileImage || code == kApplicationImage || code == kConfigUpload;
}

// Without an uploaded configuration, a pattern of config_size bytes is produced, byte i being (i *
// 31 + 7) mod 256: 7, 38, 69, and so on, with i = 9 giving 30.
std::vector<uint8_t> Config(const Settings& s) {
  if (s.config) return *s.config;
  std::vector<uint8_t> out(s.config_size);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
  return out;
}

std::vector<uint8_t> Log(const Settings& s) {
  std::string text;
  for (unsigned line = 1; text.size() < s.log_size; ++line) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "log line %06u\n", line);
    text += buf;
  }
  text.resize(s.log_size);
  return {text.begin(), text.end()};
}

std::vector<uint8_t> Cut(const Faults& f, std::vector<uint8_t> data) {
  if (f.data_cut && *f.data_cut < data.size()) data.resize(*f.data_cut);
  return data;
}

// The size is written before Cut(), so with data_cut the peer is promised the full length but
// receives fewer bytes.
ChannelAnswer Download(const Faults& f, std::vector<uint8_t> data) {
  ChannelAnswer answer;
  answer.payload.resize(4);
  put_be32(answer.payload.data(), static_cast<uint32_t>(data.size()));
  answer.raw = Cut(f, std::move(data));
  return answer;
}

std::vector<uint8_t>& Bank(Settings& s, uint32_t bank) {
  // Indexing yields the bank's storage. resize() only grows it, zero-filled, to kBankSize, so
  // every offset below kBankSize is valid and existing contents are kept.
  auto& b = s.banks[bank];
  b.resize(kBankSize, 0);
  return b;
}

// Takes over a version header of the device's own, so queries report the new version.
void ApplyVersion(Settings& s, uint8_t code, Bytes image) {
  // Only images that begin with the version magic and are long enough for a VersionHeader change
  // anything. A kernel image updates kver. An application image updates apver and, unless the name
  // field starts with a zero byte, apname up to the first zero.
  if (image.size() < VersionHeader::kSize || !std::equal(image.begin(), image.begin() + 4, kVersionMagic)) return;
  uint32_t version = get_le32(&image[VersionHeader::kVersion]);
  if (code == kKernelImage) s.kver = version;
  if (code != kApplicationImage) return;
  s.apver = version;
  Bytes name = image.subspan(VersionHeader::kName, VersionHeader::kNameWidth);
  auto end = std::find(name.begin(), name.end(), uint8_t{0});
  if (end != name.begin()) s.apname.assign(name.begin(), end);
}

void Apply(Settings& s, Incoming& in) {
  // kept stops growing at kKeptImageMost, so an image larger than that is never whole.
  const bool whole = in.kept.size() == in.size;
  switch (in.code) {
    case kConfigUpload:
      s.config = in.kept;
      break;
    case kConfigNoErase: {
      // Written over what is there; the rest stays.
      std::vector<uint8_t> config = Config(s);
      // Overlay rule: with a 10-byte configuration and 4 new bytes, the first 4 are replaced and 6
      // remain. With 12 new bytes, the configuration grows to 12.
      if (config.size() < in.kept.size()) config.resize(in.kept.size());
      std::copy(in.kept.begin(), in.kept.end(), config.begin());
      s.config = std::move(config);
      break;
    }
    default:
      // The version is taken from the kept prefix even when the image is not whole. Only a whole
      // image is stored; otherwise any earlier image under that code is dropped.
      ApplyVersion(s, in.code, in.kept);
      if (whole) {
        s.images[in.code] = std::move(in.kept);
      } else {
        s.images.erase(in.code);
      }
  }
}

}  // namespace

bool TransferAccepted(uint8_t code, uint8_t status) {
  // kChannelOk always counts as success; 0 counts only for the codes in StatusZeroSucceeds().
  return status == kChannelOk || (status == 0 && StatusZeroSucceeds(code));
}

template <uint8_t kCode>
ChannelAnswer StartUpload(Responder&, ChannelState& state, Bytes payload) {
  // A start frame shorter than its 4-byte size field is refused and no upload is begun.
  if (payload.size() < StartPayload::kLength) return {kChannelRefused, {}};
  state.incoming = Incoming{.code = kCode, .size = get_be32(&payload[StartPayload::kSize])};
  ChannelAnswer answer;
  // The configuration's start frame goes unanswered: the peer sends the data at once.
  answer.no_reply = kCode == kConfigUpload || kCode == kConfigNoErase;
  return answer;
}
// One instantiation for each upload code defined above: kernel, file, application, configuration
// and configuration without erase.
template ChannelAnswer StartUpload<5>(Responder&, ChannelState&, Bytes);
template ChannelAnswer StartUpload<6>(Responder&, ChannelState&, Bytes);
template ChannelAnswer StartUpload<8>(Responder&, ChannelState&, Bytes);
template ChannelAnswer StartUpload<11>(Responder&, ChannelState&, Bytes);
template ChannelAnswer StartUpload<30>(Responder&, ChannelState&, Bytes);

ChannelAnswer SendConfig(Responder& device, ChannelState&, Bytes) {
  const DeviceConfig& d = device.device();
  return Download(d.faults, Config(d.settings));
}

ChannelAnswer SendLog(Responder& device, ChannelState&, Bytes) {
  const DeviceConfig& d = device.device();
  return Download(d.faults, Log(d.settings));
}

ChannelAnswer StartBankWrite(Responder& device, ChannelState& state, Bytes payload) {
  // The payload needs the length and bank fields, 8 bytes in all, or the write is refused before
  // any Incoming is stored.
  if (payload.size() < BankWritePayload::kSize) return {kBankWriteRefused, {}};
  state.incoming = Incoming{.code = kBankWrite,
                            .size = get_be32(&payload[BankWritePayload::kLength]),
                            .bank = get_le32(&payload[BankWritePayload::kBank])};
  // With data to come, the answer is deferred until FinishIncoming() runs after the last byte.
  if (state.incoming->size > 0) return {.no_reply = true};
  // Nothing follows: the verdict at once.
  Finished done = FinishIncoming(device, state);
  ChannelAnswer answer;
  // The status is read back from the byte at kFrameSecondOffset of the finished verdict frame. If
  // the upload_noreply fault suppressed that frame, nothing is sent.
  answer.status = done.reply ? (*done.reply)[kFrameSecondOffset] : kBankWriteRefused;
  answer.no_reply = !done.reply;
  return answer;
}

ChannelAnswer ReadBank(Responder& device, ChannelState&, Bytes payload) {
  ChannelAnswer answer;
  // Early returns send this reply: kBankRefused with an 8-byte payload of zeros.
  answer.payload.resize(BankReadReply::kLength, 0);
  answer.status = kBankRefused;
  if (payload.size() < BankReadPayload::kSize) return answer;
  uint32_t bank = get_le32(&payload[BankReadPayload::kBank]);
  uint32_t offset = get_le32(&payload[BankReadPayload::kOffset]);
  uint32_t length = get_be32(&payload[BankReadPayload::kLength]);
  // One form of the request sends the length big-endian, the other little-endian; only one reading fits a bank.
  if (length > kBankSize) length = get_le32(&payload[BankReadPayload::kLength]);
  if (bank >= kBanks || offset > kBankSize || length > kBankSize) return answer;
  DeviceConfig& d = device.device();
  const std::vector<uint8_t>& b = Bank(d.settings, bank);
  // The length is clamped to what lies past the offset, so an offset equal to kBankSize yields
  // zero bytes.
  uint32_t count = std::min(length, kBankSize - offset);
  std::vector<uint8_t> data(b.begin() + offset, b.begin() + offset + count);
  data.resize(count + d.faults.bank_extra, kFillerByte);
  answer.status = 0;  // success for a bank read
  // The announced size includes the bank_extra filler and is set before Cut(), as in Download().
  put_be32(&answer.payload[BankReadReply::kSize], static_cast<uint32_t>(data.size()));
  answer.raw = Cut(d.faults, std::move(data));
  return answer;
}

ChannelAnswer EraseBank(Responder& device, ChannelState&, Bytes payload) {
  // Byte 0 of the payload selects the bank to erase; an empty payload is refused.
  if (payload.empty()) return {kChannelRefused, {}};
  device.device().settings.banks.erase(payload[0]);
  return {};
}

void AddIncoming(Incoming& in, Bytes bytes) {
  // Bytes past the announced size are ignored. If size is 10 and 8 have been received, only 2 of 5
  // new bytes count.
  bytes = bytes.first(static_cast<size_t>(std::min<uint64_t>(bytes.size(), in.size - in.received)));
  // The FNV-1a hash covers every counted byte, including those past kKeptImageMost that are not
  // kept.
  for (uint8_t b : bytes) in.hash = (in.hash ^ b) * 16777619u;
  // Room for the whole image at once, so a large one is not copied again and again as it grows.
  if (in.kept.capacity() == 0) in.kept.reserve(static_cast<size_t>(std::min(in.size, kKeptImageMost)));
  // Only the first kKeptImageMost bytes are stored, while received keeps counting, so Apply() can
  // tell that an image was cut short.
  size_t room = in.kept.size() < kKeptImageMost ? static_cast<size_t>(kKeptImageMost - in.kept.size()) : 0;
  in.kept.insert(in.kept.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min(room, bytes.size())));
  in.received += bytes.size();
}

Finished FinishIncoming(Responder& device, ChannelState& state) {
  // The Incoming is moved out and the optional is cleared, so later frames on the channel are
  // handled as commands, not as upload data.
  Incoming in = std::move(*state.incoming);
  state.incoming.reset();
  DeviceConfig& d = device.device();
  const Faults& f = d.faults;
  // The verdict's delay is upload_store_ms converted to nanoseconds.
  Finished done{in.code, in.size, in.hash, std::nullopt, int64_t{f.upload_store_ms} * 1'000'000};
  uint8_t status = f.upload_status;
  if (in.code == kBankWrite) {
    // A bank write's status comes only from the bank and size checks, so the upload_status fault
    // does not apply to it.
    status = in.bank < kBanks && in.size <= kBankSize ? kChannelOk : kBankWriteRefused;
    if (status == kChannelOk) std::copy(in.kept.begin(), in.kept.end(), Bank(d.settings, in.bank).begin());
  } else if (TransferAccepted(in.code, status)) {
    Apply(d.settings, in);
  }
  if (f.upload_noreply) return done;
  std::vector<uint8_t> reply = ShapeReply(f, in.code, status, {});
  // The upload_badlen fault overwrites the frame's length field with 1.
  if (f.upload_badlen) put_be16(&reply[kFrameLengthOffset], 1);
  done.reply = std::move(reply);
  return done;
}

}  // namespace devsim
