// Linux backend of the neighbour and routing tables, over rtnetlink. A Tables
// handle holds one NETLINK_ROUTE socket, opened with the handle, so it works
// on the network namespace of the thread that opened it and shares nothing
// with other handles. The requests are written by hand rather than through
// libnl-route: a step then costs one socket, one dump of the IPv4 addresses
// only and one acknowledged write, without a cache of every address family
// and the objects around it.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/linux_rtnetlink.h"
#include "platform/netroute.h"
#include "wire.h"

namespace tarnix::platform {
namespace {

// The kernel answers a request while it is being sent, so a reply is waiting
// when the receive starts; this only bounds a kernel that never finishes one.
constexpr std::chrono::milliseconds kReplyTimeout{1000};

uint32_t netmask_of(int prefixlen) {
  if (prefixlen <= 0) return 0;
  if (prefixlen >= 32) return 0xffffffffu;
  return htonl(~((1u << (32 - prefixlen)) - 1u));
}

size_t record_length(const nlmsghdr& h) { return h.nlmsg_len; }
size_t record_length(const rtattr& a) { return a.rta_len; }

// Walks a run of 4-byte aligned records that start with their own length
// (the messages of a datagram, the attributes of a message), calling
// visit(header, payload, payload_length) until it returns false. False when
// a record's length does not fit the bytes there are.
template <typename Header, typename Visit>
bool walk(const uint8_t* data, size_t len, Visit visit) {
  static_assert(sizeof(Header) % 4 == 0, "the payload follows the header unpadded");
  size_t pos = 0;
  while (pos < len) {
    if (len - pos < sizeof(Header)) return false;
    const Header header = wire::get_raw<Header>(data + pos);
    const size_t n = record_length(header);
    if (n < sizeof header || n > len - pos) return false;
    if (!visit(header, data + pos + sizeof header, n - sizeof header)) return true;
    pos += std::min((n + 3) & ~size_t{3}, len - pos);
  }
  return true;
}

// One address row: false when malformed, else `found` is set when the row's
// local address is `addr` and nothing was found before.
bool read_address_row(const uint8_t* body, size_t len, uint32_t addr, std::optional<LocalInterface>* found) {
  if (len < sizeof(ifaddrmsg)) return false;
  const auto row = wire::get_raw<ifaddrmsg>(body);
  if (row.ifa_family != AF_INET) return true;
  std::optional<uint32_t> local, address;
  const bool framed =
      walk<rtattr>(body + sizeof row, len - sizeof row, [&](const rtattr& a, const uint8_t* p, size_t n) {
        if (n == sizeof addr && a.rta_type == IFA_LOCAL) local = wire::get_raw<uint32_t>(p);
        if (n == sizeof addr && a.rta_type == IFA_ADDRESS) address = wire::get_raw<uint32_t>(p);
        return true;
      });
  if (!framed) return false;
  // IFA_LOCAL is the interface's own address; IFA_ADDRESS stands for it when
  // it is missing, and is the peer's on point-to-point links.
  const std::optional<uint32_t> own = local ? local : address;
  if (own == addr && row.ifa_prefixlen <= 32 && !*found)
    *found = LocalInterface{row.ifa_index, netmask_of(row.ifa_prefixlen)};
  return true;
}

// A request of at most a few attributes, built in place.
class Request {
 public:
  template <typename Body>
  Request(uint16_t type, uint16_t flags, uint32_t seq, const Body& body) {
    static_assert(sizeof body % 4 == 0, "attributes follow the body unpadded");
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    h.nlmsg_seq = seq;
    append(&h, sizeof h);
    append(&body, sizeof body);
  }
  void attribute(uint16_t type, const void* payload, size_t n) {
    rtattr a{};
    a.rta_type = type;
    a.rta_len = static_cast<uint16_t>(sizeof a + n);
    append(&a, sizeof a);
    append(payload, n);
    const uint8_t pad[4] = {};
    append(pad, (4 - n % 4) % 4);
  }
  void u32(uint16_t type, uint32_t v) { attribute(type, &v, sizeof v); }
  // The bytes to send, with the total length in the header; nullptr when an
  // attribute did not fit.
  const uint8_t* finish() {
    if (overflow_) return nullptr;
    wire::put_raw(bytes_ + offsetof(nlmsghdr, nlmsg_len), static_cast<uint32_t>(len_));
    return bytes_;
  }
  size_t size() const { return len_; }

 private:
  void append(const void* p, size_t n) {
    if (n > sizeof bytes_ - len_) {
      overflow_ = true;
      return;
    }
    std::memcpy(bytes_ + len_, p, n);
    len_ += n;
  }
  uint8_t bytes_[128];
  size_t len_ = 0;
  bool overflow_ = false;
};

// The neighbour request that names one entry: address on an interface.
Request neighbour_request(uint16_t type, uint16_t flags, uint32_t seq, uint32_t ifindex, uint32_t addr,
                          uint16_t state) {
  ndmsg nd{};
  nd.ndm_family = AF_INET;
  nd.ndm_ifindex = static_cast<int>(ifindex);
  nd.ndm_state = state;
  Request r(type, flags, seq, nd);
  r.attribute(NDA_DST, &addr, sizeof addr);
  return r;
}

// Every attribute is given, so that a delete matches only this shape: the
// kernel skips routes whose metric, scope, preferred source, protocol,
// interface or prefix length differ from the request.
Request route_request(uint16_t type, uint16_t flags, uint32_t seq, const HostRoute& route) {
  rtmsg rt{};
  rt.rtm_family = AF_INET;
  rt.rtm_dst_len = 32;
  rt.rtm_table = RT_TABLE_MAIN;
  rt.rtm_protocol = RTPROT_STATIC;
  rt.rtm_scope = RT_SCOPE_LINK;
  rt.rtm_type = RTN_UNICAST;
  Request r(type, flags, seq, rt);
  r.u32(RTA_DST, route.destination);
  r.u32(RTA_PREFSRC, route.source);
  r.u32(RTA_PRIORITY, route.metric);
  r.u32(RTA_OIF, route.ifindex);
  return r;
}

}  // namespace

namespace rtnl {

DumpPart read_address_dump(const uint8_t* data, size_t len, uint32_t seq, uint32_t addr) {
  DumpPart part{DumpPart::Status::kMore, std::nullopt};
  const bool framed = walk<nlmsghdr>(data, len, [&](const nlmsghdr& h, const uint8_t* body, size_t n) {
    if (h.nlmsg_seq != seq) return true;
    switch (h.nlmsg_type) {
      case NLMSG_DONE:
        // It carries the dump's own result, negative when the dump failed.
        part.status =
            n >= sizeof(int) && wire::get_raw<int>(body) < 0 ? DumpPart::Status::kFailed : DumpPart::Status::kDone;
        return false;
      case NLMSG_ERROR:
        part.status = DumpPart::Status::kFailed;
        return false;
      case RTM_NEWADDR:
        if (read_address_row(body, n, addr, &part.found)) return true;
        part.status = DumpPart::Status::kFailed;
        return false;
      default:
        return true;
    }
  });
  if (!framed) part.status = DumpPart::Status::kFailed;
  if (part.status == DumpPart::Status::kFailed) part.found.reset();
  return part;
}

std::optional<int> read_ack(const uint8_t* data, size_t len, uint32_t seq) {
  std::optional<int> answer;
  const bool framed = walk<nlmsghdr>(data, len, [&](const nlmsghdr& h, const uint8_t* body, size_t n) {
    if (h.nlmsg_seq != seq || h.nlmsg_type != NLMSG_ERROR) return true;
    answer = n >= sizeof(int) ? wire::get_raw<int>(body) : -EBADMSG;
    return false;
  });
  if (!framed) return -EBADMSG;
  return answer;
}

}  // namespace rtnl

struct Tables::State {
  State() : fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~State() {
    if (fd >= 0) close(fd);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Sends a request to the kernel, whose whole reply must come within the
  // time-out; the socket binds itself on the first send.
  bool send(Request& request) {
    const uint8_t* bytes = request.finish();
    if (bytes == nullptr) return false;
    deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t n;
    do {
      n = sendto(fd, bytes, request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(request.size());
  }

  // Receives the next datagram from the kernel into `buffer`: its length, or
  // nothing on failure, time-out or a datagram larger than the buffer.
  std::optional<size_t> receive() {
    while (std::chrono::steady_clock::now() < deadline) {
      sockaddr_nl from{};
      socklen_t from_len = sizeof from;
      const ssize_t n =
          recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n >= 0) {
        if (static_cast<size_t>(n) > sizeof buffer) return std::nullopt;
        if (from.nl_pid == 0) return static_cast<size_t>(n);
        continue;  // only the kernel answers our requests
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    }
    return std::nullopt;
  }

  // Sends a write and waits for its acknowledgement: true when it succeeded.
  bool write(Request& request, uint32_t request_seq) {
    if (!send(request)) return false;
    for (;;) {
      const std::optional<size_t> n = receive();
      if (!n) return false;
      if (const std::optional<int> error = rtnl::read_ack(buffer, *n, request_seq)) return *error == 0;
    }
  }

  int fd;
  uint32_t seq = 0;
  std::chrono::steady_clock::time_point deadline;
  // A dump part is at most one page or the buffer the previous receive gave,
  // whichever is larger, and never over 32 KiB.
  uint8_t buffer[16384];
};

Tables::Tables() : state_(new (std::nothrow) State) {}

Tables::~Tables() = default;

bool Tables::valid() const { return state_ != nullptr && state_->fd >= 0; }

std::optional<LocalInterface> Tables::interface_of(uint32_t addr) {
  if (!valid()) return std::nullopt;
  ifaddrmsg ipv4{};
  ipv4.ifa_family = AF_INET;
  const uint32_t seq = ++state_->seq;
  Request dump(RTM_GETADDR, NLM_F_DUMP, seq, ipv4);
  if (!state_->send(dump)) return std::nullopt;
  // The whole dump is read, so that the step's write finds nothing left of it.
  std::optional<LocalInterface> found;
  for (;;) {
    const std::optional<size_t> n = state_->receive();
    if (!n) return std::nullopt;
    const rtnl::DumpPart part = rtnl::read_address_dump(state_->buffer, *n, seq, addr);
    if (!found) found = part.found;
    if (part.status == rtnl::DumpPart::Status::kFailed) return std::nullopt;
    if (part.status == rtnl::DumpPart::Status::kDone) return found;
  }
}

bool Tables::set_permanent_neighbour(uint32_t ifindex, uint32_t addr, const uint8_t mac[6]) {
  if (!valid()) return false;
  const uint32_t seq = ++state_->seq;
  Request r =
      neighbour_request(RTM_NEWNEIGH, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE, seq, ifindex, addr, NUD_PERMANENT);
  r.attribute(NDA_LLADDR, mac, 6);
  return state_->write(r, seq);
}

bool Tables::delete_neighbour(uint32_t ifindex, uint32_t addr) {
  if (!valid()) return false;
  const uint32_t seq = ++state_->seq;
  Request r = neighbour_request(RTM_DELNEIGH, NLM_F_ACK, seq, ifindex, addr, 0);
  return state_->write(r, seq);
}

bool Tables::set_host_route(const HostRoute& route) {
  if (!valid()) return false;
  const uint32_t seq = ++state_->seq;
  Request r = route_request(RTM_NEWROUTE, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE, seq, route);
  return state_->write(r, seq);
}

bool Tables::delete_host_route(const HostRoute& route) {
  if (!valid()) return false;
  const uint32_t seq = ++state_->seq;
  Request r = route_request(RTM_DELROUTE, NLM_F_ACK, seq, route);
  return state_->write(r, seq);
}

}  // namespace tarnix::platform
