#pragma once

// What the user types or pastes into an IPv4 address field, without any window: the rules of the four-field address
// control (and of the remembered list in the profile) as plain functions.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// "a.b.c.d", four decimal numbers of 1 to 3 digits, each 0 to 255, with blanks allowed around the whole; into
// host order (first number in the high byte). False for anything else, with *host_order untouched.
bool ParseDottedAddress(std::string_view text, uint32_t* host_order);

// The text of one field after an edit: either a whole dotted address (pasted) or at most three digits.
struct FieldInput {
  bool whole_address = false;
  uint32_t address = 0;  // host order, when whole_address
  std::string digits;    // otherwise: the first three digits of the text, everything else dropped
};
FieldInput ParseFieldInput(std::string_view text);

// The value of a field's digits (empty reads as 0); above 255 the field is invalid.
int FieldValue(std::string_view digits);
inline bool FieldValid(std::string_view digits) { return FieldValue(digits) <= 255; }

}  // namespace velmora
