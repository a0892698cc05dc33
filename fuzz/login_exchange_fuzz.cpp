// Login against a device that plays its challenge and verdict from the input,
// then a few commands on the channel it opened. Byte 0: bit 0 picks the
// plain-password family, bits 1-2 the password, bits 3-4 how many commands;
// one byte per command picks it; the rest is the device's script. The device
// listens on its loopback address, port 4900, as a real one would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "channel.h"
#include "fuzz_target.h"
#include "scripted_peer.h"
#include "session_calls.h"

namespace {

int listener() {
  static const int fd = [] {
    const uint32_t addr = fuzz::peer_address();  // first: the socket belongs to the namespace it is made in
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(tarnix::channel::kDevicePort);
    a.sin_addr.s_addr = addr;
    fuzz::require(s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 16) == 0);
    return s;
  }();
  return fd;
}

// Connections an earlier input made but its device never took.
void drop_waiting() {
  for (int c; (c = accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(c);
}

// The frames the library sent, one after another: code, then payload.
struct Frame {
  uint8_t code;
  std::vector<uint8_t> payload;
};
std::vector<Frame> frames(const std::vector<uint8_t>& bytes) {
  std::vector<Frame> out;
  for (size_t at = 0; at + 4 <= bytes.size();) {
    const size_t len = size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (at + 4 + len > bytes.size()) break;
    out.push_back({bytes[at], std::vector<uint8_t>(bytes.begin() + at + 4, bytes.begin() + at + 4 + len)});
    at += 4 + len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kPasswords[] = {"", "secret", "x", "fifteen-chars!!"};
  fuzz::Reader in(data, size);
  const uint8_t how = in.byte();
  const bool plain = how & 1;
  const char* password = kPasswords[(how >> 1) % 4];
  fuzz::Reader picks = in.split((how >> 3) % 4);
  listener();
  drop_waiting();
  const fuzz::DescriptorCheck descriptors;
  {
    fuzz::FuzzSession session(plain ? 0x80004012u : 0x80003002u, 2, 1);
    fuzz::StreamPeer::Options options;
    options.listener = listener();
    fuzz::StreamPeer device(-1, in, options);
    const int32_t r = fuzz::bounded([&] { return dsc_Login(session.number(), password); });
    fuzz::require(fuzz::one_of(r, {DSC_OK, DSC_EFAIL, DSC_ETIMEOUT, DSC_ESOCKET, DSC_EINVAL, DSC_ESTATUS254,
                                   DSC_ESTATUS252}));
    // A failed login leaves no channel behind.
    fuzz::require((r == DSC_OK) == (session.channel() != -1));
    fuzz::run_commands(session, picks);
    device.finish();
    if (session.channel() != -1) fuzz::require_in_step(device, session.channel());

    // The password goes in clear to the plain family only.
    uint8_t clear[tarnix::channel::kResponseSize] = {};
    std::memcpy(clear, password, std::strlen(password));
    for (const Frame& f : frames(device.received())) {
      if (f.code != tarnix::channel::kLoginCommand) continue;
      fuzz::require(f.payload.size() == sizeof clear);
      const bool in_clear = std::memcmp(f.payload.data(), clear, sizeof clear) == 0;
      fuzz::require(in_clear == plain);
      break;
    }
  }
  drop_waiting();
  return 0;
}
