// Host list splitters: SplitHostsString, SplitHostsForGroups, trimSpace, dedupHosts and
// validGroupName against straightforward references written from their contracts.
//
// Input: byte 0 picks the separator (0 "\n", 1 " ", 2 "\r\n", otherwise the next 1..4 bytes),
// byte 1 the number of selected groups (0..3), then for each group a length byte and its
// bytes; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/hosts.hpp"
#include "common/utf8.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

// Pieces between occurrences of `sep`, scanning left to right without overlap.
std::vector<std::string_view> Pieces(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  // An empty separator matches at every position without advancing i, so the loop below would
  // never end; the whole text is one piece instead.
  if (sep.empty()) {
    out.push_back(s);
    return out;
  }
  size_t start = 0;
  size_t i = 0;
  // The scan resumes after each match, so "aa" in "aaa" gives "" and "a". Adjacent separators give
  // empty pieces, and empty text still gives one empty piece through the final push.
  while (i + sep.size() <= s.size()) {
    if (s.compare(i, sep.size(), sep) == 0) {
      out.push_back(s.substr(start, i - start));
      i += sep.size();
      start = i;
    } else {
      ++i;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

// Expects a trimmed line; the emptiness test must come first because it guards line[0].
bool Skipped(std::string_view line) {
  return line.empty() || line[0] == '#';
}

std::vector<std::string> ReferenceSplit(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  for (std::string_view p : Pieces(s, sep)) {
    // Trimming precedes the skip test, so "  # x" counts as a comment and a piece of only white
    // space as empty.
    std::string_view line = fuzz::TrimWhiteSpace(p);
    if (!Skipped(line)) out.emplace_back(line);
  }
  return out;
}

// Carries the current group from piece to piece: a header line changes it and is never output
// itself, and other lines are kept, in text order, while that group is selected.
std::vector<std::string> ReferenceGroups(std::string_view s, std::string_view sep,
                                         const std::set<std::string>& groups) {
  std::vector<std::string> out;
  std::string group;  // entries before any section belong to the empty group
  for (std::string_view p : Pieces(s, sep)) {
    std::string_view line = fuzz::TrimWhiteSpace(p);
    if (Skipped(line)) continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // "[ web ]" selects "web", and "[]" returns to the empty group.
      group = std::string(fuzz::TrimWhiteSpace(line.substr(1, line.size() - 2)));
      continue;
    }
    if (groups.count(group) != 0) out.emplace_back(line);
  }
  return out;
}

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& e : v) {
    out += e;
    out += '|';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.empty()) return 0;
  std::string sep;
  const uint8_t mode = static_cast<uint8_t>(in[0]);
  in.remove_prefix(1);
  switch (mode) {
    case 0: sep = "\n"; break;
    case 1: sep = " "; break;
    case 2: sep = "\r\n"; break;
    default: {
      // The length comes from the mode byte itself: mode 3 gives 4 bytes, mode 4 gives 1. It is
      // never zero, so the separator is never empty.
      const size_t n = 1 + mode % 4;
      if (in.size() < n) return 0;
      sep.assign(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  std::set<std::string> groups;
  if (!in.empty()) {
    const size_t count = static_cast<uint8_t>(in[0]) % 4;
    in.remove_prefix(1);
    for (size_t g = 0; g < count && !in.empty(); ++g) {
      // Names have 0 to 7 bytes. A zero length adds the empty name, which selects entries outside
      // any named section.
      const size_t len = static_cast<uint8_t>(in[0]) % 8;
      in.remove_prefix(1);
      // A name cut short ends the list; its length byte is already consumed and the remaining
      // bytes become the text.
      if (in.size() < len) break;
      groups.emplace(in.substr(0, len));
      in.remove_prefix(len);
    }
  }
  const std::string_view text = in;

  const std::string_view trimmed = common::trimSpace(text);
  fuzz::check(trimmed == fuzz::TrimWhiteSpace(text), "TrimSpace differs from the reference",
              text);
  fuzz::check(common::trimSpace(trimmed) == trimmed, "TrimSpace is not idempotent", text);

  const std::vector<std::string> split = common::SplitHostsString(text, sep);
  fuzz::check(split == ReferenceSplit(text, sep), "SplitHostsString differs from the reference",
              Join(split));
  for (const std::string& e : split) {
    fuzz::check(!e.empty() && e[0] != '#', "SplitHostsString kept an empty or comment entry", e);
    // Holds because pieces lie between matches and trimming only shortens them.
    fuzz::check(e.find(sep) == std::string::npos, "an entry holds the separator", e);
  }

  const std::vector<std::string> grouped = common::SplitHostsForGroups(text, sep, groups);
  fuzz::check(grouped == ReferenceGroups(text, sep, groups),
              "SplitHostsForGroups differs from the reference", Join(grouped));

  // Each first occurrence in split must be the next element of unique: a, b, a requires exactly a,
  // b. The size check after the loop catches anything extra.
  const std::vector<std::string> unique = common::dedupHosts(split);
  std::set<std::string> seen;
  size_t next = 0;
  for (const std::string& e : split) {
    if (!seen.insert(e).second) continue;
    fuzz::check(next < unique.size() && unique[next] == e, "DedupHosts lost order or an entry",
                e);
    ++next;
  }
  fuzz::check(next == unique.size(), "DedupHosts kept a duplicate");

  for (const std::string& g : groups) {
    // An empty name must be refused, as must any byte outside the ASCII ranges; the explicit
    // comparisons keep the locale out of it.
    bool alnum = !g.empty();
    for (char c : g) {
      alnum = alnum && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    }
    fuzz::check(common::validGroupName(g) == alnum, "ValidGroupName differs from [A-Za-z0-9]+", g);
  }
  return 0;
}
