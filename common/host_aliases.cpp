#include "common/host_aliases.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/fd.hpp"

namespace common {
namespace {

bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Calls `onLine` with every line of `text` as c-ares' line reader gives it: without its
// newline, and with what follows a NUL byte up to the newline dropped and the next line joined.
template <typename OnLine>
void forEachLine(std::string_view text, OnLine onLine) {
  std::string line;
  bool afterNul = false;
  for (char c : text) {
    if (afterNul) {
      afterNul = c != '\n';
    } else if (c == '\0') {
      afterNul = true;
    } else if (c == '\n') {
      onLine(std::string_view(line));
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) onLine(std::string_view(line));
}

// The word after the white space at line[at], if any.
std::string_view wordAfter(std::string_view line, size_t at) {
  size_t p = at;
  while (p < line.size() && isCSpace(line[p])) ++p;
  size_t q = p;
  while (q < line.size() && !isCSpace(line[q])) ++q;
  return line.substr(p, q - p);
}

}  // namespace

const std::string* HostAliases::find(std::string_view name) const {
  if (name.find('.') != std::string_view::npos) return nullptr;
  auto it = byName.find(foldCase(name));
  return it == byName.end() ? nullptr : &it->second;
}

HostAliases parseHostAliases(std::string_view text, const FoldedNames& names) {
  HostAliases aliases;
  forEachLine(text, [&](std::string_view line) {
    // A name may hold white space itself, so every white space the line starts with a name
    // before, up to the longest name and the first dot, is a candidate end.
    const size_t last = std::min(line.size(), names.longest() + 1);
    for (size_t at = 1; at < last && line[at - 1] != '.'; ++at) {
      if (!isCSpace(line[at])) continue;
      std::string name = foldCase(line.substr(0, at));
      if (!names.contains(name) || aliases.byName.count(name) != 0) continue;
      const std::string_view alias = wordAfter(line, at);
      if (!alias.empty()) aliases.byName.emplace(std::move(name), std::string(alias));
    }
  });
  return aliases;
}

HostAliases loadHostAliases(const std::string& path, const FoldedNames& names, size_t limit) {
  if (path.empty()) return {};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    HostAliases none;
    none.failed = errno != ENOENT && errno != ESRCH;
    return none;
  }
  std::string text;
  bool readFailed = false;
  char block[4096];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd.get(), block, std::min(sizeof block, limit - text.size()));
    if (n > 0) {
      text.append(block, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      readFailed = true;
      break;
    }
  }
  HostAliases aliases = parseHostAliases(text, names);
  aliases.failed = readFailed;
  return aliases;
}

}  // namespace common
