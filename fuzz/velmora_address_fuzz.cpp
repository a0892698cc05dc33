// Velmora's address field: what the user types or pastes into one of its four fields, and a dotted address as
// the field and the profile read it.
#include <cstdio>
#include <string>
#include <string_view>

#include "address.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  uint32_t address = 0;
  if (velmora::ParseDottedAddress(text, &address)) {
    // What parses prints back as an address that parses to the same value.
    char printed[16];
    std::snprintf(printed, sizeof printed, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                  address & 0xff);
    uint32_t again = 0;
    if (!velmora::ParseDottedAddress(printed, &again) || again != address) __builtin_trap();
  }
  const velmora::FieldInput input = velmora::ParseFieldInput(text);
  if (!input.whole_address) {
    // A field keeps at most three digits and nothing else.
    if (input.digits.size() > 3) __builtin_trap();
    for (char c : input.digits) {
      if (c < '0' || c > '9') __builtin_trap();
    }
    const int value = velmora::FieldValue(input.digits);
    if (value < 0 || value > 999) __builtin_trap();
  }
  (void)velmora::FieldValue(text);
  return 0;
}
