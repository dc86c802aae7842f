#include "common/hosts.hpp"

#include <optional>
#include <unordered_set>

#include "common/utf8.hpp"

namespace common {

namespace {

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

// The group a line "[name]" opens (trimmed), or nothing for any other line.
std::optional<std::string_view> sectionName(std::string_view line) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return trimSpace(line.substr(1, line.size() - 2));
}

}  // namespace

std::vector<std::string> SplitHostsString(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  cut(s, sep, [&](std::string_view piece) {
    std::string_view line = trimSpace(piece);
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
    std::string_view line = trimSpace(piece);
    if (skipped(line)) return;
    if (const auto section = sectionName(line)) {
      current = std::string(*section);
      selected = groups.count(current) > 0;
      return;
    }
    if (selected) out.emplace_back(line);
  });
  return out;
}

std::set<std::string> groupNames(std::string_view s, std::string_view sep) {
  std::set<std::string> names;
  cut(s, sep, [&](std::string_view piece) {
    if (const auto section = sectionName(trimSpace(piece))) names.emplace(*section);
  });
  return names;
}

bool validGroupName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> dedupHosts(std::vector<std::string> hosts) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  out.reserve(hosts.size());
  for (auto& h : hosts) {
    if (seen.insert(h).second) out.push_back(std::move(h));
  }
  return out;
}

}  // namespace common
