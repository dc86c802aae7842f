/*
 * Matches names against wildcard patterns and comma-separated lists of them. matchPatternList
 * folds both sides if asked, then tests item by item with wildcardMatch, which itself compares
 * exact bytes.
 */
#include "common/ssh_pattern.hpp"

#include <string>

namespace common {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

}  // namespace

bool wildcardMatch(std::string_view text, std::string_view pattern) {
  // Iterative, remembering only the last "*": linear in practice, never recursive, so a
  // pattern of many stars from a file cannot exhaust the stack.
  size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the last star takes one more character and the rest is retried: for "aab"
      // and "*ab", the star first takes nothing, "b" fails against the second "a", then the star
      // takes one "a" and "ab" matches.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool hasWildcard(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

ListVerdict matchPatternList(std::string_view text, std::string_view list, bool foldCase) {
  const std::string folded = foldCase ? lowered(text) : std::string(text);
  ListVerdict verdict = ListVerdict::none;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    const bool negated = !item.empty() && item.front() == '!';
    if (negated) item.remove_prefix(1);
    const std::string pattern = foldCase ? lowered(item) : std::string(item);
    if (!wildcardMatch(folded, pattern)) continue;
    // A refusal ends the search while an acceptance is only noted, so order does not matter:
    // "web3" is refused by "web*,!web3" and by "!web3,web*".
    if (negated) return ListVerdict::refused;
    verdict = ListVerdict::accepted;
  }
  return verdict;
}

}  // namespace common
