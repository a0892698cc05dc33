// The IP Helper functions the Windows backend reads and edits the tables
// with, called through one table so that a test can put recorders in their
// place (the real writes cannot be watched on a test machine). Included only
// by windows*.cpp and the test of this seam.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstdint>
#include <memory>
#include <new>

namespace tarnix::platform {

struct IpHelper {
  DWORD(WINAPI* get_ip_addr_table)(PMIB_IPADDRTABLE table, PULONG size, BOOL sorted);
  DWORD(WINAPI* get_ip_forward_table)(PMIB_IPFORWARDTABLE table, PULONG size, BOOL sorted);
  DWORD(WINAPI* set_ip_net_entry)(PMIB_IPNETROW row);
  DWORD(WINAPI* create_ip_net_entry)(PMIB_IPNETROW row);
  DWORD(WINAPI* delete_ip_net_entry)(PMIB_IPNETROW row);
  DWORD(WINAPI* create_ip_forward_entry)(PMIB_IPFORWARDROW row);
  DWORD(WINAPI* set_ip_forward_entry)(PMIB_IPFORWARDROW row);
  DWORD(WINAPI* delete_ip_forward_entry)(PMIB_IPFORWARDROW row);
};

// The table in use: the system's functions unless a test replaced them.
IpHelper& ip_helper();

// One of the variable-length tables: asked for with no buffer to learn the
// size, then once more with that size. Any other answer to the first call, or
// a failure of the second, gives no table.
template <typename Table>
std::unique_ptr<uint8_t[]> read_ip_table(DWORD(WINAPI* get)(Table*, PULONG, BOOL), BOOL sorted) {
  ULONG size = 0;
  if (get == nullptr || get(nullptr, &size, sorted) != ERROR_INSUFFICIENT_BUFFER || size < sizeof(Table))
    return nullptr;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
  if (!buffer || get(reinterpret_cast<Table*>(buffer.get()), &size, sorted) != NO_ERROR) return nullptr;
  return buffer;
}

}  // namespace tarnix::platform
