// Byte helpers for everything that crosses the wire: fixed-order puts and gets
// and a bounds-checked reader, so no layout is expressed through pointer casts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnix::wire {

inline void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void put_be32(uint8_t* p, uint32_t v) {
  put_be16(p, static_cast<uint16_t>(v >> 16));
  put_be16(p + 2, static_cast<uint16_t>(v));
}
inline uint32_t get_be32(const uint8_t* p) { return (uint32_t{get_be16(p)} << 16) | get_be16(p + 2); }

inline void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get_le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Values that the protocol carries "as in memory" (little-endian on the wire,
// network-order addresses) are copied byte for byte.
template <typename T>
inline void put_raw(uint8_t* p, const T& v) {
  std::memcpy(p, &v, sizeof v);
}
template <typename T>
inline T get_raw(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The one way received bytes are read: every read names its offset and is
// bounded by what arrived. Bytes a short reply lacks read as zero, as they
// would in a cleared buffer, so no decoder can read out of bounds whatever
// length arrived; holds() tells the decoders that need whole fields whether
// they came. The data may be null when the length is 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t len) : data_(data), len_(data == nullptr ? 0 : len) {}

  size_t size() const { return len_; }
  // Whether the n bytes from off all arrived.
  bool holds(size_t off, size_t n) const { return off <= len_ && n <= len_ - off; }

  void copy(size_t off, void* dst, size_t n) const {
    uint8_t* out = static_cast<uint8_t*>(dst);
    const size_t have = off < len_ ? (len_ - off < n ? len_ - off : n) : 0;
    if (have > 0) std::memcpy(out, data_ + off, have);
    if (have < n) std::memset(out + have, 0, n - have);
  }
  uint8_t u8(size_t off) const { return off < len_ ? data_[off] : 0; }
  uint16_t be16(size_t off) const { return get_be16(field<2>(off).b); }
  uint32_t be32(size_t off) const { return get_be32(field<4>(off).b); }
  uint16_t le16(size_t off) const { return get_le16(field<2>(off).b); }
  uint32_t le32(size_t off) const { return get_le32(field<4>(off).b); }
  // A value carried as in memory (see put_raw).
  template <typename T>
  T raw(size_t off) const {
    T v;
    copy(off, &v, sizeof v);
    return v;
  }
  // The bytes from off on (none when off lies beyond the end).
  Reader from(size_t off) const { return off < len_ ? Reader(data_ + off, len_ - off) : Reader(nullptr, 0); }
  // Characters from off up to the first NUL, at most max.
  size_t text_length(size_t off, size_t max) const {
    size_t n = 0;
    while (n < max && u8(off + n) != 0) ++n;
    return n;
  }

 private:
  template <size_t kN>
  struct Field {
    uint8_t b[kN];
  };
  template <size_t kN>
  Field<kN> field(size_t off) const {
    Field<kN> f;
    copy(off, f.b, kN);
    return f;
  }

  const uint8_t* data_;
  size_t len_;
};

}  // namespace tarnix::wire
