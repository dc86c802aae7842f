#pragma once
// The lines two texts do not share: a shortest edit script between two sequences of lines (each
// line given as a number, equal lines by equal numbers), by Myers' O(ND) algorithm in linear
// space. Memory grows with the number of lines only; time with the number of lines times the
// number of edits, and a limit on that work keeps pathological inputs (everything differs, and
// huge) from taking seconds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vornx {

// Steps of the search (a diagonal visited, a line compared) a comparison may take: a few tens of
// milliseconds. Two outputs of 100,000 lines with a few hundred changes need a few million.
inline constexpr size_t kDiffWorkLimit = 20'000'000;

struct LineEdits {
  std::vector<bool> removed;  // per line of `from`: not in the common subsequence
  std::vector<bool> added;    // per line of `to`
  // False when the work limit was reached: then every line between the longest common first
  // lines and the longest common last lines is removed and added, which is correct but not
  // short.
  bool shortest = true;
};

// Which lines of `from` are removed and which of `to` are added. Runs of edits are placed as
// GNU diff places them (slid over equal lines, as far down as they go unless that parts them
// from an edit of the other side), so that the same texts give the same hunks.
LineEdits compareLines(std::span<const uint32_t> from, std::span<const uint32_t> to,
                       size_t workLimit = kDiffWorkLimit);

}  // namespace vornx
