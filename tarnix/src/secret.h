// Memory that held a secret (a password, a digest or mask made from one, a
// payload before it was masked) is wiped when it goes out of scope, on every
// path, with a wipe the compiler cannot drop.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace tarnix {

class WipeOnExit {
 public:
  WipeOnExit(void* data, size_t len) : data_(data), len_(len) {}
  ~WipeOnExit() { platform::wipe(data_, len_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* data_;
  size_t len_;
};

}  // namespace tarnix
