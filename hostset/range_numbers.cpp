/*
 * Converts between decimal digits and 64-bit values, with padding handled apart from value.
 */
#include "hostset/range_numbers.hpp"

namespace hostset {

uint64_t valueOf(std::string_view digits) {
  uint64_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

bool leadingZero(std::string_view digits) {
  return digits.size() > 1 && digits[0] == '0';
}

std::string formatNumber(uint64_t value, size_t width) {
  std::string s = std::to_string(value);
  // Pads but never cuts: 100 at width 2 stays 100.
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

}  // namespace hostset
