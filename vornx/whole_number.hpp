#pragma once
// Numbers of the command line and the defaults file, read alike: a value that is no whole number
// and one too large (or small) for its setting are told apart.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace vornx {

enum class NumberFault : uint8_t {
  notWhole,    // "ten", "1.5", "60s", ""
  outOfRange,  // a whole number outside the bounds asked for, however many digits it has
};

// The decimal whole number `text` ("-5", "007"), when it lies from `least` to `most`.
common::Expected<int64_t, NumberFault> wholeNumber(std::string_view text, int64_t least,
                                                   int64_t most);

// The bounds as messages give them: "1 to 2000".
std::string rangeText(int64_t least, int64_t most);

}  // namespace vornx
