#pragma once

// Image files the emulator recognises, for the upgrade tests and the responsiveness benchmark.

#include <QByteArray>

#include <cstdint>
#include <cstring>

namespace images {

// "TDVI", the version (u32 little-endian), a 40-byte name, then the body.
inline QByteArray Image(uint32_t version, const char* name, int body) {
  QByteArray b("TDVI");
  for (int i = 0; i < 4; ++i) b.append(static_cast<char>((version >> (8 * i)) & 0xff));
  QByteArray n(40, '\0');
  std::memcpy(n.data(), name, std::strlen(name));
  b.append(n);
  for (int i = 0; i < body; ++i) b.append(static_cast<char>(i * 7));
  return b;
}

inline void PutLe(QByteArray& b, int at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// "*FRM", section descriptors at 64 and 80 (type u16, offset u32 at 4, length u32 at 8): kernel, then application.
inline QByteArray Firmware(const QByteArray& kernel, const QByteArray& application) {
  QByteArray f(96, '\0');
  std::memcpy(f.data(), "*FRM", 4);
  PutLe(f, 64, 1, 2);
  PutLe(f, 68, 96, 4);
  PutLe(f, 72, static_cast<uint32_t>(kernel.size()), 4);
  PutLe(f, 80, 3, 2);
  PutLe(f, 84, static_cast<uint32_t>(96 + kernel.size()), 4);
  PutLe(f, 88, static_cast<uint32_t>(application.size()), 4);
  return f + kernel + application;
}

}  // namespace images
