#pragma once

// The program's profile: QSettings of organisation "Orvik" and application "Halvesk" (on Windows the registry key
// HKEY_CURRENT_USER\Software\Orvik\Halvesk).

#include <QSettings>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <vector>

#include "resource.h"

namespace velmora {

inline QSettings Profile() { return QSettings(kProfileCompany, kAppTitle); }

// A missing or unreadable value reads as 0. Values are 32-bit, written as signed integers; a value written
// unsigned by another tool is taken as well.
inline int ReadProfileInt(const QSettings& profile, const QString& key) {
  return static_cast<int>(static_cast<uint32_t>(profile.value(key, 0).toLongLong()));
}

inline QString AdrName(int index) { return QString::asprintf(kProfileAdrFormat, index); }

// The remembered address list holds at most this many addresses: what the profile says beyond it is not read, and
// Add stops there.
inline constexpr int kAddressListBound = 256;

// One stored address: a 32-bit integer (written signed, or unsigned by another tool) or a dotted a.b.c.d text,
// into host order. A missing value reads as 0. False for anything else, which is not an address.
bool ProfileAddress(const QVariant& value, uint32_t* host_order);

// The remembered addresses of `profile`'s current group, in stored order: "IpListCount" values "Adr%d", read up to
// kAddressListBound whatever the count says, and without those that are not addresses.
std::vector<uint32_t> ReadAddressList(const QSettings& profile);

}  // namespace velmora
