// MD5 digest (RFC 1321) of a byte string, for the login and the masks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnix {

constexpr size_t kMd5Size = 16;
// False, with out zeroed, when no digest can be made (a crypto library
// limited to approved algorithms, no memory): nothing may then be sent that
// would carry a zero digest in place of the real one.
[[nodiscard]] bool md5(const uint8_t* data, size_t len, uint8_t out[kMd5Size]);
// Whether digests can be made at all; asked before anything is sent.
bool md5_works();

}  // namespace tarnix
