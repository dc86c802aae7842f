#pragma once
// One entry of a target list as operators write it: a host with an optional port, either of
// them holding numeric ranges ("web[01-40]", "10.0.1.[1-9,20]:2222", "r[1-2]n[1-3]"), or an IPv6
// address, bracketed with a port ("[::1]:2222") or bare ("::1").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/dial.hpp"

namespace vornx {

// No run is meant for more machines: a list that expands past this is refused before it fills
// the memory.
inline constexpr size_t kMaxTargets = 1'000'000;

// One machine to reach: the entry as it expands, the host alone and the port (22 unless given).
struct Target {
  std::string name;  // "web01", "10.0.1.1:2222", "[::1]:2222", "::1"
  std::string host;  // without brackets
  uint16_t port = 0;

  bool operator==(const Target&) const = default;
};

// What is wrong with a list and where: a byte offset into the text that was parsed.
struct PatternFault {
  size_t offset = 0;
  std::string what;
};

// The text as an error shows it: `prefix` and the text on one line, a caret under the offending
// character on the next (white space kept, each other character one column), then what is wrong.
std::string pointAt(std::string_view prefix, std::string_view text, const PatternFault& fault);

// Expands the entry `text.substr(offset, length)`: ranges in order, the first the slowest to
// change. At most `budget` targets are made; an entry that stands for more is a fault. Service
// names as ports are looked up as vorn's dial does (common::splitDialAddress).
std::variant<std::vector<Target>, PatternFault> expandEntry(std::string_view text, size_t offset,
                                                            size_t length, size_t budget,
                                                            const common::ServiceLookup& lookup);

}  // namespace vornx
