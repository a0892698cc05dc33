#include "iplocation.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "guard.h"
#include "platform/platform.h"
#include "result.h"
#include "wire.h"

namespace tarnix::iplocation {
namespace {

constexpr uint8_t kMagic[kMagicSize] = {'K', 'R', 'V', 'N'};
constexpr size_t kItemHeader = 2;  // type, length

// Where each known item's value goes; other types are skipped by their length.
struct Item {
  uint8_t type;
  size_t offset;
  size_t width;  // at most this many value bytes are stored
};
constexpr Item kItems[] = {
    {1, offsetof(IPLOCATIONPOLLINFO, text), sizeof(IPLOCATIONPOLLINFO::text)},
    {9, offsetof(IPLOCATIONPOLLINFO, item9), 4},
    {2, offsetof(IPLOCATIONPOLLINFO, item2), 2},
    {3, offsetof(IPLOCATIONPOLLINFO, item3), 6},
    {4, offsetof(IPLOCATIONPOLLINFO, item4), 4},
    {5, offsetof(IPLOCATIONPOLLINFO, item5), 4},
    {6, offsetof(IPLOCATIONPOLLINFO, item6), 2},
};

const Item* find_item(uint8_t type) {
  for (const Item& i : kItems)
    if (i.type == type) return &i;
  return nullptr;
}

}  // namespace

Result decode_report(const uint8_t* data, size_t len, IPLOCATIONPOLLINFO* record) {
  const wire::Reader r{data, len};
  uint8_t magic[kMagicSize];
  r.copy(0, magic, sizeof magic);
  if (!r.holds(0, kMagicSize) || std::memcmp(magic, kMagic, kMagicSize) != 0) return kMalformed;
  uint8_t* out = reinterpret_cast<uint8_t*>(record);
  size_t pos = kMagicSize;
  while (r.holds(pos, kItemHeader)) {
    const uint8_t type = r.u8(pos);
    const size_t value_len = r.u8(pos + 1);
    const size_t value = pos + kItemHeader;
    if (!r.holds(value, value_len)) break;  // the last item runs past the datagram
    // A value shorter than its field overwrites only its own bytes, as a
    // short text does; a longer one gives only the field's width.
    if (const Item* item = find_item(type)) r.copy(value, out + item->offset, std::min(value_len, item->width));
    pos = value + value_len;
  }
  return kOk;
}

}  // namespace tarnix::iplocation

// ---- Exports ------------------------------------------------------------------

namespace platform = tarnix::platform;

namespace {

// The listener sockets handed out and not yet ended: poll and end act only on
// these, so a stale or foreign descriptor number is never read or closed.
std::mutex g_listener_lock;
std::set<int32_t> g_listeners;

bool is_listener(int32_t fd) {
  std::lock_guard<std::mutex> hold(g_listener_lock);
  return g_listeners.count(fd) != 0;
}

}  // namespace

extern "C" {

DSC_EXPORT int32_t DSC_CALL dsc_IPLocationStart(int32_t* socket, uint32_t address, int32_t port) {
  using namespace tarnix;
  return guarded(Column::kStandard, [&] {
    if (socket == nullptr || port < 0 || port > 0xFFFF) return kBadArgument;
    const int fd = platform::udp_listen(address, static_cast<uint16_t>(port));
    if (fd < 0) return kSocketError;
    try {
      std::lock_guard<std::mutex> hold(g_listener_lock);
      g_listeners.insert(fd);
    } catch (...) {
      platform::udp_close(fd);
      return kSocketError;
    }
    *socket = fd;
    return kOk;
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_IPLocationPoll(int32_t socket, IPLOCATIONPOLLINFO* record) {
  using namespace tarnix;
  return guarded(Column::kStandard, [&] {
    if (record == nullptr || socket == -1) return kBadArgument;
    if (!is_listener(socket)) return kSocketError;
    const int ready = platform::udp_readable_now(socket);
    if (ready < 0) return kSocketError;
    if (ready == 0) return kNothingWaiting;
    uint8_t buf[iplocation::kMaxReport];
    size_t len = 0;
    switch (platform::udp_recv_now(socket, buf, sizeof buf, &len)) {
      case platform::ListenRecv::kOk:
        break;
      case platform::ListenRecv::kNothing:
        return kNothingWaiting;
      case platform::ListenRecv::kTooLarge:
      case platform::ListenRecv::kError:
        return kSocketError;
    }
    return iplocation::decode_report(buf, len, record);
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_IPLocationEnd(int32_t socket) {
  using namespace tarnix;
  return guarded(Column::kStandard, [&] {
    {
      std::lock_guard<std::mutex> hold(g_listener_lock);
      if (g_listeners.erase(socket) == 0) return kBadArgument;
    }
    platform::udp_close(socket);
    return kOk;
  });
}

}  // extern "C"
