#include "common/hosts.hpp"

#include <array>
#include <unordered_set>

namespace common {

namespace {

// UTF-8 encodings of the White_Space characters outside ASCII. A match is always a whole,
// valid sequence, so trimming by byte comparison agrees with decoding the text.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool asciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of the white space that starts `s`, 0 if none.
size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  if (asciiSpace(s.front())) return 1;
  for (std::string_view w : kWideSpaces) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

// Length of the white space that ends `s`, 0 if none.
size_t trailingSpace(std::string_view s) {
  if (s.empty()) return 0;
  if (asciiSpace(s.back())) return 1;
  for (std::string_view w : kWideSpaces) {
    if (s.ends_with(w)) return w.size();
  }
  return 0;
}

// Calls `piece` for each text between occurrences of `sep`: k occurrences give k + 1
// pieces. An empty separator leaves the text whole.
template <typename F>
void cut(std::string_view s, std::string_view sep, F&& piece) {
  if (sep.empty()) {
    piece(s);
    return;
  }
  for (;;) {
    size_t at = s.find(sep);
    if (at == std::string_view::npos) {
      piece(s);
      return;
    }
    piece(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
}

bool skipped(std::string_view line) {
  return line.empty() || line.front() == '#';
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

std::vector<std::string> SplitHostsString(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  cut(s, sep, [&](std::string_view piece) {
    std::string_view line = TrimSpace(piece);
    if (!skipped(line)) out.emplace_back(line);
  });
  return out;
}

std::vector<std::string> SplitHostsForGroups(std::string_view s, std::string_view sep,
                                             const std::set<std::string>& groups) {
  std::vector<std::string> out;
  std::string current;
  bool selected = groups.count(current) > 0;
  cut(s, sep, [&](std::string_view piece) {
    std::string_view line = TrimSpace(piece);
    if (skipped(line)) return;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = std::string(TrimSpace(line.substr(1, line.size() - 2)));
      selected = groups.count(current) > 0;
      return;
    }
    if (selected) out.emplace_back(line);
  });
  return out;
}

bool ValidGroupName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> DedupHosts(std::vector<std::string> hosts) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  out.reserve(hosts.size());
  for (auto& h : hosts) {
    if (seen.insert(h).second) out.push_back(std::move(h));
  }
  return out;
}

}  // namespace common
