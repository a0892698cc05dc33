// MD5 through the system's own cryptography (CNG) on Windows, where no
// libcrypto is at hand.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "md5.h"

namespace tarnix {

bool md5(const uint8_t* data, size_t len, uint8_t out[kMd5Size]) {
  bool ok = false;
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_MD5_ALGORITHM, nullptr, 0)) &&
      BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) {
    ok = true;
    // HashData takes a ULONG count: longer input goes in pieces.
    static uint8_t empty = 0;
    const uint8_t* p = data != nullptr ? data : &empty;
    size_t left = data != nullptr ? len : 0;
    while (ok && left > 0) {
      const ULONG piece = left > 0x40000000u ? 0x40000000u : static_cast<ULONG>(left);
      ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(p), piece, 0));
      p += piece;
      left -= piece;
    }
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, out, kMd5Size, 0));
  }
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) std::memset(out, 0, kMd5Size);
  return ok;
}

bool md5_works() {
  uint8_t out[kMd5Size];
  return md5(nullptr, 0, out);
}

}  // namespace tarnix
