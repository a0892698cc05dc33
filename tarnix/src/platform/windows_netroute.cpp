// Windows backend of the neighbour and routing tables, over IP Helper rows:
// a static ARP row (type 4) and a direct /32 route row with metric 20. The
// functions are reached through ip_helper() so that a test can record the
// rows; nothing here is kept between calls.
#include <cstring>
#include <new>

#include "platform/netroute.h"
#include "platform/windows_iphelper.h"

namespace tarnix::platform {
namespace {

constexpr DWORD kStaticNeighbour = 4;       // MIB_IPNET_TYPE_STATIC
constexpr DWORD kDirectRoute = 3;           // MIB_IPROUTE_TYPE_DIRECT: on the interface's own segment
constexpr DWORD kNetworkManagement = 3;     // MIB_IPPROTO_NETMGMT: a static route
constexpr DWORD kHostMask = 0xffffffffu;
constexpr DWORD kMetricUnused = 0xffffffffu;  // -1

MIB_IPNETROW neighbour_row(uint32_t ifindex, uint32_t addr, const uint8_t mac[6]) {
  MIB_IPNETROW row{};
  row.dwIndex = ifindex;
  row.dwPhysAddrLen = 6;
  if (mac != nullptr) std::memcpy(row.bPhysAddr, mac, 6);
  row.dwAddr = addr;
  row.dwType = kStaticNeighbour;
  return row;
}

MIB_IPFORWARDROW route_row(const HostRoute& r) {
  MIB_IPFORWARDROW row{};
  row.dwForwardDest = r.destination;
  row.dwForwardMask = kHostMask;
  row.dwForwardPolicy = 0;
  row.dwForwardNextHop = r.source;  // the local address: straight out of the interface
  row.dwForwardIfIndex = r.ifindex;
  row.dwForwardType = kDirectRoute;
  row.dwForwardProto = kNetworkManagement;
  row.dwForwardAge = 0;
  row.dwForwardNextHopAS = 0;
  row.dwForwardMetric1 = r.metric;
  row.dwForwardMetric2 = kMetricUnused;
  row.dwForwardMetric3 = kMetricUnused;
  row.dwForwardMetric4 = kMetricUnused;
  row.dwForwardMetric5 = 0;
  return row;
}

// Whether a row of the routing table is one the library writes for `r`.
bool same_shape(const MIB_IPFORWARDROW& row, const HostRoute& r) {
  return row.dwForwardDest == r.destination && row.dwForwardMask == kHostMask && row.dwForwardNextHop == r.source &&
         row.dwForwardIfIndex == r.ifindex && row.dwForwardMetric1 == r.metric;
}

DWORD WINAPI get_ip_addr_table(PMIB_IPADDRTABLE t, PULONG n, BOOL s) { return GetIpAddrTable(t, n, s); }
DWORD WINAPI get_ip_forward_table(PMIB_IPFORWARDTABLE t, PULONG n, BOOL s) { return GetIpForwardTable(t, n, s); }
DWORD WINAPI set_ip_net_entry(PMIB_IPNETROW r) { return SetIpNetEntry(r); }
DWORD WINAPI create_ip_net_entry(PMIB_IPNETROW r) { return CreateIpNetEntry(r); }
DWORD WINAPI delete_ip_net_entry(PMIB_IPNETROW r) { return DeleteIpNetEntry(r); }
DWORD WINAPI create_ip_forward_entry(PMIB_IPFORWARDROW r) { return CreateIpForwardEntry(r); }
DWORD WINAPI set_ip_forward_entry(PMIB_IPFORWARDROW r) { return SetIpForwardEntry(r); }
DWORD WINAPI delete_ip_forward_entry(PMIB_IPFORWARDROW r) { return DeleteIpForwardEntry(r); }

}  // namespace

IpHelper& ip_helper() {
  static IpHelper table{get_ip_addr_table,       get_ip_forward_table,  set_ip_net_entry,       create_ip_net_entry,
                        delete_ip_net_entry,     create_ip_forward_entry, set_ip_forward_entry, delete_ip_forward_entry};
  return table;
}

// The functions in use for the whole step, taken when it opens.
struct Tables::State {
  IpHelper calls;
};

Tables::Tables() : state_(new (std::nothrow) State{ip_helper()}) {}
Tables::~Tables() = default;

bool Tables::valid() const { return state_ != nullptr; }

std::optional<LocalInterface> Tables::interface_of(uint32_t addr) {
  if (!valid()) return std::nullopt;
  const std::unique_ptr<uint8_t[]> buffer = read_ip_table(state_->calls.get_ip_addr_table, FALSE);
  if (!buffer) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.get());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (table->table[i].dwAddr == addr) return LocalInterface{table->table[i].dwIndex, table->table[i].dwMask};
  }
  return std::nullopt;
}

bool Tables::set_permanent_neighbour(uint32_t ifindex, uint32_t addr, const uint8_t mac[6]) {
  if (!valid() || mac == nullptr) return false;
  MIB_IPNETROW row = neighbour_row(ifindex, addr, mac);
  // SetIpNetEntry overwrites an entry; where the system wants new entries
  // created explicitly, the create call writes it.
  if (state_->calls.set_ip_net_entry(&row) == NO_ERROR) return true;
  row = neighbour_row(ifindex, addr, mac);
  return state_->calls.create_ip_net_entry(&row) == NO_ERROR;
}

bool Tables::delete_neighbour(uint32_t ifindex, uint32_t addr) {
  if (!valid()) return false;
  MIB_IPNETROW row = neighbour_row(ifindex, addr, nullptr);
  return state_->calls.delete_ip_net_entry(&row) == NO_ERROR;
}

bool Tables::set_host_route(const HostRoute& route) {
  if (!valid()) return false;
  // SetIpForwardEntry only changes a route that exists: a new one is created,
  // and one of the same destination, interface and next hop is overwritten.
  MIB_IPFORWARDROW row = route_row(route);
  const DWORD rc = state_->calls.create_ip_forward_entry(&row);
  if (rc == NO_ERROR) return true;
  if (rc != ERROR_OBJECT_ALREADY_EXISTS) return false;
  row = route_row(route);
  return state_->calls.set_ip_forward_entry(&row) == NO_ERROR;
}

bool Tables::delete_host_route(const HostRoute& route) {
  if (!valid()) return false;
  const std::unique_ptr<uint8_t[]> buffer = read_ip_table(state_->calls.get_ip_forward_table, TRUE);
  if (!buffer) return false;
  const auto* table = reinterpret_cast<const MIB_IPFORWARDTABLE*>(buffer.get());
  // In table order; the first refused removal ends the walk.
  bool removed = false;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (!same_shape(table->table[i], route)) continue;
    MIB_IPFORWARDROW row = table->table[i];
    if (state_->calls.delete_ip_forward_entry(&row) != NO_ERROR) return false;
    removed = true;
  }
  return removed;
}

}  // namespace tarnix::platform
