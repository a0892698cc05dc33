// Linux backend of the neighbour and routing tables, over rtnetlink with
// libnl-route. Each Tables handle opens its own netlink socket, so it works on
// the network namespace of the thread that opened it and shares nothing with
// other threads.
#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <new>

#include "platform/netroute.h"

namespace tarnix::platform {
namespace {

// Adapts a libnl free or put function into a stateless unique_ptr deleter, so each alias below
// releases its object the library's way.
template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* p) const {
    Release(p);
  }
};

using Socket = std::unique_ptr<nl_sock, Releaser<nl_socket_free>>;
using Cache = std::unique_ptr<nl_cache, Releaser<nl_cache_free>>;
using Addr = std::unique_ptr<nl_addr, Releaser<nl_addr_put>>;
using Neigh = std::unique_ptr<rtnl_neigh, Releaser<rtnl_neigh_put>>;
using Route = std::unique_ptr<rtnl_route, Releaser<rtnl_route_put>>;

Socket connect_route() {
  Socket sock(nl_socket_alloc());
  // A socket that allocates but cannot connect is freed, so callers only ever see a null Socket on
  // failure.
  if (sock && nl_connect(sock.get(), NETLINK_ROUTE) != 0) sock.reset();
  return sock;
}

Addr ipv4(uint32_t addr, int prefixlen = 32) {
  // The address is built from its bytes as they lie in memory, so it stays in network byte order.
  Addr a(nl_addr_build(AF_INET, &addr, sizeof addr));
  // Prefix 32 makes a host address, and routes are matched on the destination's prefix length.
  if (a) nl_addr_set_prefixlen(a.get(), prefixlen);
  return a;
}

uint32_t netmask_of(int prefixlen) {
  if (prefixlen <= 0) return 0;
  if (prefixlen >= 32) return 0xffffffffu;
  return htonl(~((1u << (32 - prefixlen)) - 1u));
}

// The neighbour object that names one entry: address on an interface.
Neigh neighbour(uint32_t ifindex, uint32_t addr) {
  Neigh n(rtnl_neigh_alloc());
  Addr dst = ipv4(addr);
  // Any allocation failure returns null; the unique_ptrs release whatever was made.
  if (!n || !dst) return nullptr;
  rtnl_neigh_set_family(n.get(), AF_INET);
  rtnl_neigh_set_ifindex(n.get(), static_cast<int>(ifindex));
  if (rtnl_neigh_set_dst(n.get(), dst.get()) != 0) return nullptr;
  return n;
}

// Every attribute is given, so that a delete matches only this shape: the
// kernel skips routes whose metric, scope, preferred source, protocol,
// interface or prefix length differ from the request.
Route host_route(const HostRoute& r) {
  Route route(rtnl_route_alloc());
  Addr dst = ipv4(r.destination);
  Addr src = ipv4(r.source);
  if (!route || !dst || !src) return nullptr;
  rtnl_route_set_family(route.get(), AF_INET);
  rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
  rtnl_route_set_type(route.get(), RTN_UNICAST);
  rtnl_route_set_protocol(route.get(), RTPROT_STATIC);
  rtnl_route_set_scope(route.get(), RT_SCOPE_LINK);
  rtnl_route_set_priority(route.get(), r.metric);
  if (rtnl_route_set_dst(route.get(), dst.get()) != 0) return nullptr;
  if (rtnl_route_set_pref_src(route.get(), src.get()) != 0) return nullptr;
  rtnl_nexthop* nh = rtnl_route_nh_alloc();
  // On failure here the route is freed with no next hop attached.
  if (nh == nullptr) return nullptr;
  rtnl_route_nh_set_ifindex(nh, static_cast<int>(r.ifindex));
  rtnl_route_add_nexthop(route.get(), nh);  // the route owns it from here
  return route;
}

}  // namespace

struct Tables::State {
  Socket sock;
};

// nothrow: if State cannot be allocated, state_ is null, and a failed connect leaves sock null;
// valid() covers both cases.
Tables::Tables() : state_(new (std::nothrow) State{connect_route()}) {}
Tables::~Tables() = default;

bool Tables::valid() const { return state_ && state_->sock; }

std::optional<LocalInterface> Tables::interface_of(uint32_t addr) {
  if (!valid()) return std::nullopt;
  nl_cache* raw = nullptr;
  // Each call dumps the whole address table afresh; the cache is freed on return.
  if (rtnl_addr_alloc_cache(state_->sock.get(), &raw) != 0) return std::nullopt;
  Cache cache(raw);
  for (nl_object* obj = nl_cache_get_first(cache.get()); obj != nullptr; obj = nl_cache_get_next(obj)) {
    auto* row = reinterpret_cast<rtnl_addr*>(obj);
    if (rtnl_addr_get_family(row) != AF_INET) continue;
    nl_addr* local = rtnl_addr_get_local(row);
    // The length check keeps memcmp to 4-byte addresses, and both sides are in network byte order.
    if (local == nullptr || nl_addr_get_len(local) != sizeof addr) continue;
    if (std::memcmp(nl_addr_get_binary_addr(local), &addr, sizeof addr) != 0) continue;
    // The first matching row wins; its prefix length becomes a mask through netmask_of.
    return LocalInterface{static_cast<uint32_t>(rtnl_addr_get_ifindex(row)), netmask_of(rtnl_addr_get_prefixlen(row))};
  }
  return std::nullopt;
}

bool Tables::set_permanent_neighbour(uint32_t ifindex, uint32_t addr, const uint8_t mac[6]) {
  Neigh n = neighbour(ifindex, addr);
  Addr lladdr(nl_addr_build(AF_LLC, mac, 6));
  // valid() is checked after building, so every failure, whether of the tables or of an
  // allocation, gives the same false.
  if (!valid() || !n || !lladdr) return false;
  rtnl_neigh_set_lladdr(n.get(), lladdr.get());
  // NUD_PERMANENT keeps the kernel from expiring or re-resolving the entry.
  rtnl_neigh_set_state(n.get(), NUD_PERMANENT);
  // NLM_F_REPLACE lets an existing entry for the address be overwritten instead of failing.
  return rtnl_neigh_add(state_->sock.get(), n.get(), NLM_F_CREATE | NLM_F_REPLACE) == 0;
}

bool Tables::delete_neighbour(uint32_t ifindex, uint32_t addr) {
  Neigh n = neighbour(ifindex, addr);
  // No link-layer address or state is set, so the delete names the entry by interface and address
  // alone.
  return valid() && n && rtnl_neigh_delete(state_->sock.get(), n.get(), 0) == 0;
}

bool Tables::set_host_route(const HostRoute& route) {
  Route r = host_route(route);
  return valid() && r && rtnl_route_add(state_->sock.get(), r.get(), NLM_F_CREATE | NLM_F_REPLACE) == 0;
}

bool Tables::delete_host_route(const HostRoute& route) {
  Route r = host_route(route);
  // Flags 0: the delete only removes a route that matches host_route's full shape.
  return valid() && r && rtnl_route_delete(state_->sock.get(), r.get(), 0) == 0;
}

}  // namespace tarnix::platform
