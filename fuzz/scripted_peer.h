// What the stateful fuzz targets share: a device played by a thread that takes
// its every move from the fuzz input (on a stream: a socket pair end or an
// accepted connection; on datagrams: a loopback socket on port 4800), a
// session attached for it, and the checks every target makes (documented
// results, bounded time, no descriptor left open).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "frame.h"
#include "lab/lab.h"
#include "tarnix.h"

namespace fuzz {

// A failed check ends the run where libFuzzer (and the replay test) see it.
inline void require(bool ok) {
  if (!ok) __builtin_trap();
}

template <typename T>
bool one_of(T r, std::initializer_list<T> allowed) {
  return std::find(allowed.begin(), allowed.end(), r) != allowed.end();
}

// The fuzz input read front to back; past its end every byte reads as zero.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  bool empty() const { return left_ == 0; }
  size_t left() const { return left_; }
  uint8_t byte() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
  }
  uint16_t be16() { return static_cast<uint16_t>(byte() << 8 | byte()); }
  // Up to n bytes, fewer when the input ends.
  std::vector<uint8_t> bytes(size_t n) {
    n = std::min(n, left_);
    std::vector<uint8_t> out(p_, p_ + n);
    p_ += n;
    left_ -= n;
    return out;
  }
  Reader split(size_t n) {
    n = std::min(n, left_);
    Reader head(p_, n);
    p_ += n;
    left_ -= n;
    return head;
  }

 private:
  const uint8_t* p_;
  size_t left_;
};

// Every target's traffic stays in a network namespace of its own when the
// process may make one (root or user namespaces); the device's loopback
// address also depends on the process id, so parallel runs never meet.
inline uint32_t peer_address() {
  static const uint32_t addr = [] {
    lab::EnterPrivateNetns();
    const unsigned pid = static_cast<unsigned>(getpid());
    return htonl(0x7F000000u | ((pid >> 8) & 0xFFu) << 16 | (pid & 0xFFu) << 8 | 2u);
  }();
  return addr;
}

inline uint32_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Counts the process's descriptors around one input: whatever the device did,
// the library must give back every descriptor it opened.
class DescriptorCheck {
 public:
  DescriptorCheck() : before_(lab::OpenDescriptors()) {}
  ~DescriptorCheck() { require(lab::OpenDescriptors() == before_); }
  DescriptorCheck(const DescriptorCheck&) = delete;
  DescriptorCheck& operator=(const DescriptorCheck&) = delete;

 private:
  int before_;
};

// Bounds a call: every wait of these targets is a few milliseconds, so a call
// that takes seconds has a wait without bound.
constexpr uint32_t kCallBoundMs = 3000;

template <typename F>
auto bounded(F&& call) {
  const auto start = std::chrono::steady_clock::now();
  auto r = call();
  require(elapsed_ms(start) < kCallBoundMs);
  return r;
}

// A session for the fake device: direct (never any neighbour or route entry),
// tiny waits, detached at the end.
class FuzzSession {
 public:
  FuzzSession(uint32_t app_id, int32_t timeout_ms, int32_t retries) {
    DSINFO rec{};
    rec.app_id = app_id;
    rec.model = 0x4512;
    rec.flags = DSC_FLAG_DIRECT;
    rec.device_ip = peer_address();
    rec.reported_ip = rec.device_ip;
    rec.local_ip = htonl(INADDR_LOOPBACK);
    const uint8_t mac[6] = {0x00, 0x60, 0xE9, 0x01, 0x02, 0x03};
    std::memcpy(rec.mac, mac, sizeof mac);
    require(dsc_Attach(&rec, &number_) == DSC_OK);
    dsc_LibSetTimeout(number_, timeout_ms, retries);
  }
  ~FuzzSession() { dsc_Detach(number_); }
  FuzzSession(const FuzzSession&) = delete;
  FuzzSession& operator=(const FuzzSession&) = delete;

  int32_t number() const { return number_; }
  // Hands the session a channel without a connect: the library owns fd from here.
  void give_channel(int fd) { tarnix::checked_session(number_)->socket = fd; }
  int channel() const { return tarnix::checked_session(number_)->socket; }

 private:
  int32_t number_ = -1;
};

// A socket pair: one end becomes the session's channel, the device plays the other.
struct ChannelPair {
  int library = -1;
  int device = -1;
  ChannelPair() {
    int fds[2];
    require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    library = fds[0];
    device = fds[1];
  }
};

inline bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

inline void sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The device on a stream. Its script is a series of moves, each one byte (the
// kind in its low three bits, in this order) and its operands:
//   reply    wait (a few ms) for a request, read what came, answer with a
//            frame for the request's code: status byte, payload length byte,
//            payload; the move's high bits cut it in two sends, send it twice,
//            give it another code or a wrong length field
//   raw      a length byte and that many bytes as they stand
//   drain    read whatever the library sent, waiting up to 3 ms
//   pause    up to 3 ms
//   close    the device hangs up and the script ends
//   data     a count byte, and 16 times that many bytes of filler
// The thread ends with its script, or as soon as the target says so.
struct StreamPeerOptions {
  bool hang_up_at_end = false;  // shut the stream when the script runs out
  int listener = -1;            // when set: accept the library's connection first, on this socket
};

class StreamPeer {
 public:
  using Options = StreamPeerOptions;  // declared outside so it can serve as a default argument here
  // However long the script, the device is done after this.
  static constexpr uint32_t kBudgetMs = 50;

  StreamPeer(int fd, Reader script, Options options = {})
      : fd_(fd), script_(script), options_(options), thread_([this] { run(); }) {}
  ~StreamPeer() { finish(); }
  StreamPeer(const StreamPeer&) = delete;
  StreamPeer& operator=(const StreamPeer&) = delete;

  // Ends the script and waits for the thread (bounded: every move is).
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // After finish(): what the library sent, in order, and the request codes seen.
  const std::vector<uint8_t>& received() const { return received_; }
  const std::vector<std::vector<uint8_t>>& requests() const { return requests_; }
  // Bytes the device sent, and where each of its whole frames or raw sends ended.
  uint64_t written() const { return written_; }
  const std::vector<uint64_t>& boundaries() const { return boundaries_; }
  // Reads what the library sent after the script ended.
  void drain_rest() {
    while (wait_readable(fd_, 0) && take(0) > 0) {
    }
  }

 private:
  enum Move : uint8_t { kReply, kRaw, kDrain, kPause, kClose, kData, kMoves };

  ssize_t take(int wait_ms) {
    if (!wait_readable(fd_, wait_ms)) return 0;
    uint8_t buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      received_.insert(received_.end(), buf, buf + n);
      requests_.emplace_back(buf, buf + n);
    }
    return n;
  }

  bool put(const uint8_t* p, size_t n) {
    while (n > 0) {
      if (stop_) return false;
      pollfd w{fd_, POLLOUT, 0};
      if (poll(&w, 1, 5) != 1) return false;
      const ssize_t k = send(fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k <= 0) return false;
      written_ += static_cast<uint64_t>(k);
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  bool reply(uint8_t move) {
    uint8_t code = 0xFF;
    if (take(4) > 0) code = requests_.back()[0];
    const uint8_t status = script_.byte();
    const std::vector<uint8_t> payload = script_.bytes(script_.byte());
    std::vector<uint8_t> frame = {code, status, 0, 0};
    uint16_t length = static_cast<uint16_t>(payload.size());
    if (move & 0x40) frame[0] ^= 1;  // the reply to another command
    if (move & 0x80) ++length;       // a length field that does not match
    frame[2] = static_cast<uint8_t>(length >> 8);
    frame[3] = static_cast<uint8_t>(length);
    frame.insert(frame.end(), payload.begin(), payload.end());
    for (int copies = (move & 0x20) ? 2 : 1; copies > 0; --copies) {
      if (move & 0x10) {  // split after the header, with a pause between
        if (!put(frame.data(), 2)) return false;
        sleep_ms(1);
        if (!put(frame.data() + 2, frame.size() - 2)) return false;
      } else if (!put(frame.data(), frame.size())) {
        return false;
      }
      boundaries_.push_back(written_);
    }
    return true;
  }

  void run() {
    if (options_.listener != -1) {
      if (!wait_readable(options_.listener, 20)) return;
      fd_ = accept4(options_.listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd_ < 0) return;
    }
    play();
    if (options_.hang_up_at_end) shutdown(fd_, SHUT_WR);
    if (options_.listener != -1) {
      // The library may still write to its end: keep taking it until told to stop.
      while (!stop_)
        if (wait_readable(fd_, 1) && take(0) <= 0) break;
      close(fd_);
    }
  }

  void play() {
    const auto start = std::chrono::steady_clock::now();
    while (!stop_ && !script_.empty() && elapsed_ms(start) < kBudgetMs) {
      const uint8_t move = script_.byte();
      bool going = true;
      switch ((move & 7) % kMoves) {
        case kReply:
          going = reply(move);
          break;
        case kRaw: {
          const std::vector<uint8_t> raw = script_.bytes(script_.byte());
          going = put(raw.data(), raw.size());
          boundaries_.push_back(written_);
          break;
        }
        case kDrain:
          take((move >> 3) % 4);
          break;
        case kPause:
          sleep_ms((move >> 3) % 4);
          break;
        case kClose:
          shutdown(fd_, SHUT_RDWR);
          return;
        default: {
          std::vector<uint8_t> filler(16 * static_cast<size_t>(script_.byte()), static_cast<uint8_t>(move));
          going = put(filler.data(), filler.size());
          boundaries_.push_back(written_);
        }
      }
      if (!going) return;
    }
  }

  int fd_;
  Reader script_;
  const Options options_;
  std::atomic<bool> stop_{false};
  std::vector<uint8_t> received_;
  std::vector<std::vector<uint8_t>> requests_;
  uint64_t written_ = 0;
  std::vector<uint64_t> boundaries_;
  std::thread thread_;  // last: starts once everything above is set
};

// Bytes waiting unread on the library's end of the channel.
inline uint64_t unread(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<uint64_t>(n);
}

// The library's view of an open channel is in step when it has taken the
// device's bytes up to the end of one of its frames (or raw sends), never
// from the middle of one; the device must have finished first.
inline void require_in_step(const StreamPeer& peer, int library_fd) {
  const uint64_t taken = peer.written() - unread(library_fd);
  if (taken == 0) return;
  const auto& ends = peer.boundaries();
  require(std::find(ends.begin(), ends.end(), taken) != ends.end());
}

// The device on datagrams: a UDP socket on the device's address and port 4800,
// bound once for the process. Each move of its script (the kind in the low two
// bits, in this order):
//   answer   wait (a few ms) for a request; answer it with the request's first
//            20 bytes (code with the reply bit, status 0, its length and
//            identity) followed by a length byte's worth of payload; the
//            move's high bits clear the reply bit, set a status, send it twice
//            or send it before the request comes
//   raw      a length byte and that many bytes as one datagram
//   ignore   wait for a request and drop it
// Every request's bytes are kept for the target's checks.
class DatagramPeer {
 public:
  explicit DatagramPeer(Reader script) : script_(script), thread_([this] { run(); }) {}
  ~DatagramPeer() { finish(); }
  DatagramPeer(const DatagramPeer&) = delete;
  DatagramPeer& operator=(const DatagramPeer&) = delete;

  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // After finish(): every request that reached the device.
  const std::vector<std::vector<uint8_t>>& requests() const { return requests_; }

  static int socket_fd() {
    static const int fd = [] {
      const uint32_t addr = peer_address();  // first: the socket belongs to the namespace it is made in
      const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(4800);
      a.sin_addr.s_addr = addr;
      require(s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
      return s;
    }();
    return fd;
  }
  // Drops what an earlier input left queued.
  static void flush() {
    uint8_t buf[64];
    while (recv(socket_fd(), buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
  }

 private:
  enum Move : uint8_t { kAnswer, kRaw, kIgnore, kMoves };

  bool take(int wait_ms) {
    if (!wait_readable(socket_fd(), wait_ms)) return false;
    uint8_t buf[4200];
    socklen_t len = sizeof from_;
    const ssize_t n = recvfrom(socket_fd(), buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from_), &len);
    if (n < 0) return false;
    requests_.emplace_back(buf, buf + n);
    have_peer_ = true;
    return true;
  }

  void send_datagram(const std::vector<uint8_t>& d) {
    if (have_peer_)
      sendto(socket_fd(), d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&from_), sizeof from_);
  }

  void answer(uint8_t move) {
    if (!(move & 0x80)) take(4);
    if (requests_.empty()) return;
    std::vector<uint8_t> d(requests_.back().begin(), requests_.back().begin() + std::min<size_t>(20, requests_.back().size()));
    d.resize(20, 0);
    if (!(move & 0x10)) d[0] |= 0x80;
    if (move & 0x20) d[1] = script_.byte();
    const std::vector<uint8_t> payload = script_.bytes(script_.byte());
    d.insert(d.end(), payload.begin(), payload.end());
    d[2] = static_cast<uint8_t>(d.size() >> 8);
    d[3] = static_cast<uint8_t>(d.size());
    for (int copies = (move & 0x40) ? 2 : 1; copies > 0; --copies) send_datagram(d);
  }

  void run() {
    while (!stop_ && !script_.empty()) {
      const uint8_t move = script_.byte();
      switch ((move & 3) % kMoves) {
        case kAnswer:
          answer(move);
          break;
        case kRaw:
          take(0);
          send_datagram(script_.bytes(script_.byte()));
          break;
        default:
          take(4);
      }
    }
  }

  Reader script_;
  std::atomic<bool> stop_{false};
  std::vector<std::vector<uint8_t>> requests_;
  sockaddr_in from_{};
  bool have_peer_ = false;
  std::thread thread_;
};

}  // namespace fuzz
