// tarnix-hostile: a device that answers every request with protocol-shaped
// garbage, for testing that the library survives whatever a peer sends. It
// listens on UDP ip:4800 and TCP ip:4900 like a device server; every answer is
// drawn from a random generator seeded from --seed (per connection, and for
// the datagrams), so that a failing run can be repeated. See kHelp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Rng = std::mt19937_64;

constexpr uint16_t kQueryPort = 4800;
constexpr uint16_t kChannelPort = 4900;
constexpr size_t kQueryHeader = 20;   // code, status, length, zero word, identity
constexpr size_t kFrameHeader = 4;    // code, status, length
constexpr int kMostConnections = 64;  // beyond this, connections are closed at once

void put_be16(uint8_t* p, size_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

size_t pick(Rng& rng, size_t n) { return static_cast<size_t>(rng() % n); }

void fill_random(Rng& rng, uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

// Lengths that probe the edges: empty, tiny, around the library's capacities, huge.
size_t hostile_length(Rng& rng) {
  static const size_t kEdges[] = {0, 1, 2, 3, 4, 5, 16, 20, 21, 24, 40, 64, 168, 176, 256, 648, 1024, 4096, 4120};
  if (rng() % 2 == 0) return kEdges[pick(rng, std::size(kEdges))] + pick(rng, 3);
  return pick(rng, 1500);
}

void sleep_ms(size_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int bound_socket(int type, uint32_t ip, uint16_t port) {
  const int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = ip;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && ::listen(fd, 64) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One reply to a query datagram, or none.
void answer_datagram(int fd, Rng& rng, const Bytes& request, const sockaddr_in& peer) {
  const uint8_t code = request.empty() ? 0 : request[0];
  Bytes reply(kQueryHeader + hostile_length(rng));
  fill_random(rng, reply.data(), reply.size());
  switch (pick(rng, 8)) {
    case 0:
      return;  // silence
    case 1:
      reply.resize(pick(rng, kQueryHeader));  // shorter than a header
      break;
    case 2:
      reply[0] = static_cast<uint8_t>(rng());  // any code
      break;
    default: {
      // A reply the library accepts as one: its code, status 0, zero word, the request's identity;
      // length field, counts and payload random.
      reply[0] = static_cast<uint8_t>(code | 0x80);
      reply[1] = 0;
      if (rng() % 2 == 0) put_be16(&reply[2], reply.size());
      std::memset(&reply[4], 0, 4);
      if (request.size() >= kQueryHeader) std::memcpy(&reply[8], &request[8], 12);
    }
  }
  const int copies = rng() % 8 == 0 ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  }
}

void serve_datagrams(int fd, uint64_t seed) {
  Rng rng(seed);
  Bytes buf(65536);
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&peer), &len);
    if (n < 0) continue;
    answer_datagram(fd, rng, Bytes(buf.begin(), buf.begin() + n), peer);
  }
}

bool send_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Answers whatever arrived; false when the connection is to end.
bool answer_frame(int fd, Rng& rng, uint8_t code) {
  // Most logins get through, so that the commands behind them meet the garbage too.
  if ((code == 0 || code == 1) && rng() % 4 != 0) {
    uint8_t good[kFrameHeader + 4] = {code, 1, 0, 0};
    const size_t payload = code == 0 ? 4 : 0;
    put_be16(good + 2, payload);
    fill_random(rng, good + kFrameHeader, payload);
    return send_all(fd, good, kFrameHeader + payload);
  }
  Bytes reply(kFrameHeader + hostile_length(rng));
  fill_random(rng, reply.data(), reply.size());
  reply[0] = rng() % 8 == 0 ? static_cast<uint8_t>(rng()) : code;
  static const uint8_t kStatuses[] = {1, 1, 1, 1, 0, 2, 251, 252, 253, 254, 255};
  reply[1] = kStatuses[pick(rng, std::size(kStatuses))];
  if (code == 0 && rng() % 2 == 0) reply.resize(kFrameHeader + 4);  // a challenge the login can use
  if (rng() % 8 != 0) put_be16(&reply[2], reply.size() - kFrameHeader);
  switch (pick(rng, 10)) {
    case 0:
      return true;  // silence
    case 1: {
      linger off{1, 0};  // a reset
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
      return false;
    }
    case 2:
      return false;  // an orderly close
    case 3: {
      // Split at random points, a little apart.
      size_t at = 0;
      while (at < reply.size()) {
        const size_t n = std::min(reply.size() - at, 1 + pick(rng, 64));
        if (!send_all(fd, reply.data() + at, n)) return false;
        at += n;
        sleep_ms(pick(rng, 20));
      }
      return true;
    }
    case 4: {
      // A slow drip of at most 40 bytes, then the rest at once.
      size_t at = 0;
      for (; at < reply.size() && at < 40; ++at) {
        if (!send_all(fd, &reply[at], 1)) return false;
        sleep_ms(2);
      }
      return send_all(fd, reply.data() + at, reply.size() - at);
    }
    case 5: {
      // Far more than anyone asked for: an endless-looking transfer, bounded here.
      Bytes flood(4096);
      for (int i = 0; i < 16; ++i) {
        fill_random(rng, flood.data(), flood.size());
        if (!send_all(fd, flood.data(), flood.size())) return false;
      }
      return true;
    }
    default:
      return send_all(fd, reply.data(), reply.size());
  }
}

// The modes a connection may be served in besides garbage; none unless --modes names them.
enum class Mode { kGarbage, kNoRead, kDrip, kLate };

struct Config {
  std::vector<Mode> modes;  // from --modes
  int mode_share = 50;      // --mode-share, percent
  int drip_ms = 10;         // --drip-ms
  int late_ms = 150;        // --late-ms
};

using Clock = std::chrono::steady_clock;

// However long a client keeps a connection in one of the modes, it is let go after this.
constexpr auto kModeLifetime = std::chrono::minutes(10);

// Cuts a connection's bytes into frames (header and announced payload). Upload data after a start frame are
// taken as frames too, which a hostile device may well do.
class Frames {
 public:
  // Waits up to timeout_ms for one more whole frame; false when the peer closed, failed or announced more
  // than a device takes, or when nothing whole arrived in time (then *timed_out).
  bool next(int fd, int timeout_ms, Bytes* frame, bool* timed_out) {
    *timed_out = false;
    for (;;) {
      if (buf_.size() >= kFrameHeader) {
        const size_t length = size_t{buf_[2]} << 8 | buf_[3];
        if (length > 4096) return false;
        if (buf_.size() >= kFrameHeader + length) {
          frame->assign(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(kFrameHeader + length));
          buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(kFrameHeader + length));
          return true;
        }
      }
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, timeout_ms);
      if (r == 0) {
        *timed_out = true;
        return false;
      }
      if (r < 0) return false;
      uint8_t chunk[8192];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf_.insert(buf_.end(), chunk, chunk + n);
    }
  }

 private:
  Bytes buf_;
};

// A reply the library takes for a success: the request's code, status 1, a payload of the right shape for
// the challenge (4 bytes) and the login (none), random bytes otherwise.
Bytes plausible_reply(Rng& rng, uint8_t code) {
  size_t payload = code == 0 ? 4 : code == 1 ? 0 : pick(rng, 2) == 0 ? 0 : pick(rng, 64);
  Bytes reply(kFrameHeader + payload);
  reply[0] = code;
  reply[1] = 1;
  put_be16(&reply[2], payload);
  fill_random(rng, reply.data() + kFrameHeader, payload);
  return reply;
}

// "noread": answers the first few frames (so that a login may succeed), then never reads again, so that
// whatever the client sends fills the socket buffers. Ends when the client goes.
void serve_noread(int fd, Rng& rng) {
  Frames frames;
  Bytes frame;
  bool timed_out = false;
  for (size_t answered = pick(rng, 4); answered > 0; --answered) {
    if (!frames.next(fd, 30'000, &frame, &timed_out)) return;
    const Bytes reply = plausible_reply(rng, frame[0]);
    if (!send_all(fd, reply.data(), reply.size())) return;
  }
  const auto end = Clock::now() + kModeLifetime;
  while (Clock::now() < end) {
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 1000) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
  }
}

// "drip": after the first few frames, one reply, or a download's data, is sent a byte at a time with
// pauses below the client's time-out, for as long as the client stays.
void serve_drip(int fd, Rng& rng, int drip_ms) {
  Frames frames;
  Bytes frame;
  bool timed_out = false;
  for (size_t answered = pick(rng, 4);; --answered) {
    if (!frames.next(fd, 30'000, &frame, &timed_out)) return;
    if (answered == 0) break;
    const Bytes reply = plausible_reply(rng, frame[0]);
    if (!send_all(fd, reply.data(), reply.size())) return;
  }
  const uint8_t code = frame[0];
  Bytes head;
  if (code == 12 || code == 13) {
    head = {code, 1, 0, 4, 0, 0x10, 0, 0};  // a configuration or log of 1 MiB follows
  } else if (code == 21) {
    head = {code, 0, 0, 8, 0, 0, 0x80, 0, 0, 0, 0, 0};  // 32768 bytes of a bank follow
  } else {
    head = {code, 1, 0x10, 0};  // a reply of 4096 bytes
  }
  const auto end = Clock::now() + kModeLifetime;
  for (size_t at = 0; Clock::now() < end; ++at) {
    uint8_t b = at < head.size() ? head[at] : static_cast<uint8_t>(rng());
    if (!send_all(fd, &b, 1)) return;
    sleep_ms(static_cast<size_t>(drip_ms));
  }
}

// "late": from a frame on, every reply leaves late_ms after its request, in order, carrying the request's
// code and success, so that it arrives while the client waits for the next command's reply.
void serve_late(int fd, Rng& rng, int late_ms) {
  Frames frames;
  Bytes frame;
  const size_t on_time = pick(rng, 3);
  std::deque<std::pair<Clock::time_point, Bytes>> due;
  const auto end = Clock::now() + kModeLifetime;
  for (size_t count = 0; Clock::now() < end;) {
    while (!due.empty() && due.front().first <= Clock::now()) {
      if (!send_all(fd, due.front().second.data(), due.front().second.size())) return;
      due.pop_front();
    }
    int wait_ms = 30'000;
    if (!due.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due.front().first - Clock::now()).count();
      wait_ms = static_cast<int>(std::max<long long>(left + 1, 0));
    }
    bool timed_out = false;
    if (!frames.next(fd, wait_ms, &frame, &timed_out)) {
      if (timed_out && !due.empty()) continue;
      return;
    }
    Bytes reply = plausible_reply(rng, frame[0]);
    if (count++ < on_time && due.empty()) {
      if (!send_all(fd, reply.data(), reply.size())) return;
    } else {
      due.emplace_back(Clock::now() + std::chrono::milliseconds(late_ms), std::move(reply));
    }
  }
}

void serve_connection(int fd, uint64_t seed, const Config* config, std::atomic<int>* open) {
  Rng rng(seed);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Without modes nothing is drawn here, so a seed repeats the runs it gave before there were modes.
  Mode mode = Mode::kGarbage;
  if (!config->modes.empty() && static_cast<int>(pick(rng, 100)) < config->mode_share) {
    mode = config->modes[pick(rng, config->modes.size())];
  }
  switch (mode) {
    case Mode::kNoRead:
      serve_noread(fd, rng);
      break;
    case Mode::kDrip:
      serve_drip(fd, rng, config->drip_ms);
      break;
    case Mode::kLate:
      serve_late(fd, rng, config->late_ms);
      break;
    case Mode::kGarbage: {
      Bytes buf(65536);
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30'000) <= 0) break;  // an idle client is let go
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        if (!answer_frame(fd, rng, buf[0])) break;
      }
    }
  }
  ::close(fd);
  --*open;
}

void serve_channel(int listener, uint64_t seed, const Config* config) {
  std::atomic<int> open{0};
  for (uint64_t count = 1;; ++count) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    if (open >= kMostConnections) {
      ::close(fd);
      continue;
    }
    ++open;
    std::thread(serve_connection, fd, seed ^ (count * 0x9e3779b97f4a7c15ull), config, &open).detach();
  }
}

constexpr char kHelp[] = R"(Usage: tarnix-hostile --ip A.B.C.D [--seed N] [--modes LIST [--mode-share P] [--drip-ms MS] [--late-ms MS]]

A device server that answers with protocol-shaped garbage: UDP ip:4800 and TCP ip:4900. Every answer is
drawn from a random generator seeded from --seed (default 1), per connection and for the datagrams, so a
failing run can be repeated. Prints READY once it listens; runs until it is killed.

Options:
  --ip A.B.C.D   address to listen on, required
  --seed N       seed of the answers (decimal or 0x hex)
  --modes LIST   comma-separated modes that some channel connections (--mode-share) are served in
                 instead of garbage, one of the listed drawn per connection; none by default:
                   noread  answer the first 0-3 frames (a login may succeed), then never read again, so
                           the client's sends fill the socket buffers; the connection ends when the
                           client closes it
                   drip    answer the first 0-3 frames, then one reply a byte at a time, a pause of
                           --drip-ms between bytes: for configuration or log downloads (12, 13) a reply
                           announcing 1 MiB, for bank reads (21) one announcing 32768 bytes, else a reply
                           of 4096 bytes, each followed by random bytes; for as long as the client stays
                   late    answer the first 0-2 frames at once, then every reply --late-ms after its
                           request, in order, with the request's code and status 1, so that it arrives
                           while the client waits for the next command's reply
                 Any connection in a mode is closed after 10 minutes at the latest.
  --mode-share P percent of the connections served in one of the modes, 0..100 (default 50)
  --drip-ms MS   pause between the bytes of a drip, 1..60000 (default 10): below the client's time-out
  --late-ms MS   delay of a late reply, 1..600000 (default 150): above the client's time-out and below
                 the time-out of the command after it
  --help         show this text
)";

// Nothing (and a message on stderr) for unusable arguments.
bool parse_modes(const std::string& list, std::vector<Mode>* modes) {
  size_t at = 0;
  while (at <= list.size()) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string name = list.substr(at, comma - at);
    if (name == "noread") {
      modes->push_back(Mode::kNoRead);
    } else if (name == "drip") {
      modes->push_back(Mode::kDrip);
    } else if (name == "late") {
      modes->push_back(Mode::kLate);
    } else {
      std::fprintf(stderr, "tarnix-hostile: unknown mode \"%s\" (expected noread, drip or late)\n", name.c_str());
      return false;
    }
    at = comma + 1;
  }
  return true;
}

// A whole number 1..most.
bool parse_whole(const char* text, int most, int* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 1 || v > most) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ip;
  uint64_t seed = 1;
  static Config config;  // read by every connection thread, which outlive nothing but the process
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "tarnix-hostile: %s needs a value\nTry tarnix-hostile --help\n", key.c_str());
      return 2;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (key == "--ip") {
      ip = value;
    } else if (key == "--seed") {
      seed = std::strtoull(value, nullptr, 0);
    } else if (key == "--modes") {
      ok = parse_modes(value, &config.modes);
    } else if (key == "--mode-share") {
      ok = parse_whole(value, 100, &config.mode_share) || std::strcmp(value, "0") == 0;
      if (std::strcmp(value, "0") == 0) config.mode_share = 0;
    } else if (key == "--drip-ms") {
      ok = parse_whole(value, 60'000, &config.drip_ms);
    } else if (key == "--late-ms") {
      ok = parse_whole(value, 600'000, &config.late_ms);
    } else {
      std::fprintf(stderr, "tarnix-hostile: unknown option %s\n", key.c_str());
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "tarnix-hostile: bad %s %s\nTry tarnix-hostile --help\n", key.c_str(), value);
      return 2;
    }
  }
  in_addr addr{};
  if (ip.empty() || ::inet_pton(AF_INET, ip.c_str(), &addr) != 1) {
    std::fprintf(stderr, "usage: tarnix-hostile --ip A.B.C.D [--seed N] [--modes LIST]; see --help\n");
    return 2;
  }
  const int udp = bound_socket(SOCK_DGRAM, addr.s_addr, kQueryPort);
  const int tcp = bound_socket(SOCK_STREAM, addr.s_addr, kChannelPort);
  if (udp < 0 || tcp < 0) {
    std::perror("tarnix-hostile: bind");
    return 1;
  }
  if (std::find(config.modes.begin(), config.modes.end(), Mode::kNoRead) != config.modes.end()) {
    // A small window, inherited by accepted connections, makes a client's sends back up after a few frames.
    int small = 4096;
    ::setsockopt(tcp, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  std::thread(serve_datagrams, udp, seed).detach();
  std::printf("READY\n");
  std::fflush(stdout);
  serve_channel(tcp, seed, &config);
}
