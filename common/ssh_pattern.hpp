#pragma once
// OpenSSH's host patterns: "*" for any run of characters, "?" for one, "!" before a pattern
// to refuse what it matches.
#include <string_view>

namespace common {

// The whole of `text` against one pattern, byte for byte (no "!" here).
bool wildcardMatch(std::string_view text, std::string_view pattern);

// True when the pattern holds "*" or "?": it cannot be found by looking the name up.
bool hasWildcard(std::string_view pattern);

// A comma-separated list as Match's criteria write it ("web*,!web3"): refused when a negated
// pattern matches, accepted when another matches, else neither. `foldCase` compares host names
// without ASCII case, as OpenSSH does for Match host and originalhost.
enum class ListVerdict : unsigned char { none, accepted, refused };
ListVerdict matchPatternList(std::string_view text, std::string_view list, bool foldCase);

}  // namespace common
