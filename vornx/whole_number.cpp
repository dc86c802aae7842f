#include "vornx/whole_number.hpp"

#include <charconv>

namespace vornx {

common::Expected<int64_t, NumberFault> wholeNumber(std::string_view text, int64_t least,
                                                   int64_t most) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars takes every digit of a number too large for 64 bits before it says so.
  if (text.empty() || ptr != end) return NumberFault::notWhole;
  if (ec == std::errc::result_out_of_range) return NumberFault::outOfRange;
  if (ec != std::errc{}) return NumberFault::notWhole;
  if (value < least || value > most) return NumberFault::outOfRange;
  return value;
}

std::string rangeText(int64_t least, int64_t most) {
  return std::to_string(least) + " to " + std::to_string(most);
}

}  // namespace vornx
