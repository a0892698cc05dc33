/*
 * Turns IPv4 text typed or pasted into the address fields into values. ParseDottedAddress is a
 * strict dotted-quad parser that yields host order. ParseFieldInput tries it only when the text
 * holds a dot and otherwise keeps up to three digits. FieldValue marks any bad field text as 256
 * so that one comparison with 255 decides validity.
 */
#include "address.h"

namespace velmora {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool ParseDottedAddress(std::string_view text, uint32_t* host_order) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  uint32_t address = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    int value = 0;
    size_t digits = 0;
    // At most four digits are read, so a fourth digit reaches the digits > 3 check and fails the
    // part instead of spilling into the next one: "1234.0.0.0" fails, while "010" reads as 10.
    while (at < text.size() && IsDigit(text[at]) && digits < 4) {
      value = value * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    address = (address << 8) | static_cast<uint32_t>(value);
  }
  // Text left over after the fourth part fails the whole parse, so "1.2.3.4.5" is refused.
  if (at != text.size()) return false;
  *host_order = address;
  return true;
}

FieldInput ParseFieldInput(std::string_view text) {
  FieldInput input;
  // Text with a dot that is not a full address falls through to the digit rule: "1.2.3" keeps
  // "123".
  if (text.find('.') != std::string_view::npos && ParseDottedAddress(text, &input.address)) {
    input.whole_address = true;
    return input;
  }
  for (char c : text) {
    if (IsDigit(c) && input.digits.size() < 3) input.digits.push_back(c);
  }
  return input;
}

// Any non-digit among the first three characters, or a fourth character, gives 256: "" is 0, "255"
// is 255, "2a" and "1234" are 256.
int FieldValue(std::string_view digits) {
  int value = 0;
  for (char c : digits.substr(0, 3)) {
    if (!IsDigit(c)) return 256;
    value = value * 10 + (c - '0');
  }
  return digits.size() > 3 ? 256 : value;
}

}  // namespace velmora
