#pragma once
// The numbers of a host range as written: "08" in web[08-10] is eight, padded to two digits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hostset {

// The value of a run of decimal digits (at most 18, so that it cannot overflow).
uint64_t valueOf(std::string_view digits);

// True when the digits carry padding: more than one, the first a zero ("08", "00"; not "0").
bool leadingZero(std::string_view digits);

// The value in decimal, padded with zeros to `width` digits.
std::string formatNumber(uint64_t value, size_t width);

}  // namespace hostset
