// Firmware uploads from a real file: dsc_UpgradeAPKernel and
// dsc_Upgrade_WebKernel read a file built from the input (an in-memory file,
// reached by its /proc path) and send its two sections to a device that plays
// its replies from the input. Byte 0 picks the export and the header text;
// bytes 1-2 the file's length; then the file; the rest is the device's script.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz_target.h"
#include "scripted_peer.h"
#include "transfer.h"

namespace {

// The file, removed with its descriptor.
class MemoryFile {
 public:
  explicit MemoryFile(const std::vector<uint8_t>& bytes) : fd_(memfd_create("firmware", MFD_CLOEXEC)) {
    fuzz::require(fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace transfer = tarnix::transfer;
  static const char* const kTexts[] = {nullptr, "", "WEB:KERNEL", "ab"};
  fuzz::Reader in(data, size);
  const uint8_t how = in.byte();
  const std::vector<uint8_t> file = in.bytes(in.be16() % 8192);
  const char* text = kTexts[how % 4];
  const fuzz::DescriptorCheck descriptors;
  {
    const MemoryFile image(file);
    fuzz::FuzzSession session(0x80003002u, 2, 1);
    dsc_LibSetUpgTimeout(session.number(), (how >> 2) % 8);
    fuzz::ChannelPair pair;
    session.give_channel(pair.library);
    fuzz::StreamPeer device(pair.device, in, {.hang_up_at_end = true});
    const int32_t r = fuzz::bounded([&] {
      return text == nullptr ? dsc_UpgradeAPKernel(session.number(), image.path())
                             : dsc_Upgrade_WebKernel(session.number(), image.path(), text);
    });
    device.finish();
    device.drain_rest();
    fuzz::require(fuzz::one_of(r, {DSC_OK, DSC_EFAIL, DSC_ETIMEOUT, DSC_ESOCKET, DSC_ECANCELLED, DSC_EINVAL,
                                   DSC_EFILE, DSC_ESTATUS254, DSC_ESTATUS252}));
    // The upgrade time-out is the session's again afterwards.
    fuzz::require(tarnix::checked_session(session.number())->timing.upgrade_timeout == (how >> 2) % 8);

    transfer::Section sections[2];
    const bool has_sections = transfer::has_magic(file.data(), file.size()) &&
                              transfer::decode_descriptors(file.data(), file.size(), sections) &&
                              transfer::section_code(sections[0].type) != 0 &&
                              transfer::section_code(sections[1].type) != 0;
    if (!has_sections) {
      fuzz::require(r == DSC_ESTATUS252 && device.received().empty());
    } else if (!transfer::sections_fit(sections, file.size())) {
      // A section past the end of the file: refused before anything is sent.
      fuzz::require(r == DSC_EFILE && device.received().empty());
    } else {
      // At most the two start frames and the sections' own bytes.
      const size_t most = 2 * (tarnix::channel::kHeaderSize + 4) + sections[0].length + sections[1].length;
      fuzz::require(device.received().size() <= most);
      if (r == DSC_OK) fuzz::require(device.received().size() == most);
    }
    close(pair.device);
  }
  return 0;
}
