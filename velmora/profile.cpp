/*
 * Turns stored profile values into host-order addresses: ProfileAddress accepts a missing value, a
 * 32-bit integer or dotted text, and ReadAddressList applies it to each Adr%d entry up to the
 * clamped count, dropping the ones it rejects.
 */
#include "profile.h"

#include <algorithm>
#include <limits>

#include "address.h"

namespace velmora {

bool ProfileAddress(const QVariant& value, uint32_t* host_order) {
  if (!value.isValid()) {
    *host_order = 0;
    return true;
  }
  bool number = false;
  const qlonglong n = value.toLongLong(&number);
  // The range admits both the signed and the unsigned writing of one address: -1 and 4294967295
  // both cast to 0xFFFFFFFF.
  if (number && n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<uint32_t>::max()) {
    *host_order = static_cast<uint32_t>(n);
    return true;
  }
  return value.canConvert<QString>() && ParseDottedAddress(value.toString().toStdString(), host_order);
}

std::vector<uint32_t> ReadAddressList(const QSettings& profile) {
  const int count = std::clamp(ReadProfileInt(profile, kProfileIpListCount), 0, kAddressListBound);
  std::vector<uint32_t> addresses;
  addresses.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    uint32_t address = 0;
    if (ProfileAddress(profile.value(AdrName(i)), &address)) addresses.push_back(address);
  }
  return addresses;
}

}  // namespace velmora
