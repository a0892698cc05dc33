/*
 * Computes MD5 with OpenSSL's one-shot EVP_Digest and zeroes the output on any failure; md5_works
 * hashes an empty input as a probe.
 */
#include "md5.h"

#include <openssl/evp.h>

#include <cstring>

namespace tarnix {

bool md5(const uint8_t* data, size_t len, uint8_t out[kMd5Size]) {
  unsigned int n = 0;
  if (EVP_Digest(data, len, out, &n, EVP_md5(), nullptr) == 1 && n == kMd5Size) return true;
  std::memset(out, 0, kMd5Size);
  return false;
}

bool md5_works() {
  uint8_t out[kMd5Size];
  return md5(nullptr, 0, out);
}

}  // namespace tarnix
