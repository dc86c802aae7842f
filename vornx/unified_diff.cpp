#include "vornx/unified_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vornx {
namespace {

// The lines of a text, each with its "\n" if it has one (only the last may lack it).
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const size_t length = newline == std::string_view::npos ? text.size() : newline + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

// Each distinct line gets a number, the same in both texts, so that the comparison compares
// numbers. The line's "\n" is part of it: a last line without one is another line.
class LineNumbers {
 public:
  std::vector<uint32_t> of(const std::vector<std::string_view>& lines) {
    std::vector<uint32_t> numbers;
    numbers.reserve(lines.size());
    for (const std::string_view line : lines) {
      numbers.push_back(
          numbers_.try_emplace(line, static_cast<uint32_t>(numbers_.size())).first->second);
    }
    return numbers;
  }

 private:
  std::unordered_map<std::string_view, uint32_t> numbers_;
};

// One run of changes: `removed` lines of `from` from line `fromLine` (0-based) replaced by
// `added` lines of `to` from `toLine`.
struct Change {
  size_t fromLine = 0;
  size_t removed = 0;
  size_t toLine = 0;
  size_t added = 0;
};

std::vector<Change> changesOf(const LineEdits& edits) {
  std::vector<Change> changes;
  const size_t n = edits.removed.size();
  const size_t m = edits.added.size();
  size_t x = 0;
  size_t y = 0;
  while (x < n || y < m) {
    if ((x < n && edits.removed[x]) || (y < m && edits.added[y])) {
      Change change{x, 0, y, 0};
      while (x < n && edits.removed[x]) ++x, ++change.removed;
      while (y < m && edits.added[y]) ++y, ++change.added;
      changes.push_back(change);
    } else {
      ++x, ++y;
    }
  }
  return changes;
}

// Whether two runs of changes are close enough to share a hunk: fewer than 2 * context + 1
// unchanged lines between them (written so that no huge context overflows).
bool shareHunk(const Change& earlier, const Change& later, size_t context) {
  const size_t gap = later.fromLine - (earlier.fromLine + earlier.removed);
  return gap / 2 + gap % 2 <= context;
}

// A hunk header's range: "line,count" from 1, ",1" left out; an empty range is given by the line
// before it (0 before the first) and ",0".
std::string range(size_t first, size_t count) {
  if (count == 0) return std::to_string(first) + ",0";
  if (count == 1) return std::to_string(first + 1);
  return std::to_string(first + 1) + "," + std::to_string(count);
}

void appendLine(std::string& out, char mark, std::string_view line) {
  out += mark;
  out += line;
  if (line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unifiedDiff(std::string_view from, std::string_view to, std::string_view fromLabel,
                        std::string_view toLabel, size_t context, size_t workLimit) {
  const std::vector<std::string_view> a = splitLines(from);
  const std::vector<std::string_view> b = splitLines(to);
  std::vector<Change> changes;
  {
    LineNumbers numbers;
    const std::vector<uint32_t> aNumbers = numbers.of(a);
    const std::vector<uint32_t> bNumbers = numbers.of(b);
    changes = changesOf(compareLines(aNumbers, bNumbers, context, workLimit));
  }
  if (changes.empty()) return "";

  std::string out = "--- ";
  out += fromLabel;
  out += "\n+++ ";
  out += toLabel;
  out += "\n";
  for (size_t first = 0; first < changes.size();) {
    size_t last = first;
    while (last + 1 < changes.size() && shareHunk(changes[last], changes[last + 1], context)) {
      ++last;
    }
    // Lines before the first change and after the last are unchanged on both sides, and as many
    // on each up to the next hunk's context.
    const Change& head = changes[first];
    const Change& tail = changes[last];
    const size_t lead = std::min({context, head.fromLine, head.toLine});
    const size_t fromEnd = tail.fromLine + tail.removed;
    const size_t toEnd = tail.toLine + tail.added;
    const size_t trail = std::min({context, a.size() - fromEnd, b.size() - toEnd});
    const size_t x0 = head.fromLine - lead;
    const size_t y0 = head.toLine - lead;
    out +=
        "@@ -" + range(x0, fromEnd + trail - x0) + " +" + range(y0, toEnd + trail - y0) + " @@\n";
    size_t x = x0;
    for (size_t c = first; c <= last; ++c) {
      const Change& change = changes[c];
      for (; x < change.fromLine; ++x) appendLine(out, ' ', a[x]);
      for (size_t i = 0; i < change.removed; ++i) appendLine(out, '-', a[x++]);
      for (size_t i = 0; i < change.added; ++i) appendLine(out, '+', b[change.toLine + i]);
    }
    for (; x < fromEnd + trail; ++x) appendLine(out, ' ', a[x]);
    first = last + 1;
  }
  return out;
}

}  // namespace vornx
