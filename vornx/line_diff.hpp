#pragma once
// The lines two texts do not share: a shortest edit script between two sequences of lines (each
// line given as a number, equal lines by equal numbers), by Myers' O(ND) algorithm in linear
// space. Memory grows with the number of lines only. Time grows with the number of lines times
// the number of edits; lines without an equal on the other side are set aside first (so texts
// that share nothing are cheap), and a limit on the work keeps pathological inputs (many lines
// repeated in another order) from taking seconds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vornx {

// Steps of the search (a diagonal visited, a line compared) a comparison may take, about a tenth
// of a second. Two outputs of 100,000 lines with 300 changes need about a million.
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
// `context` is that of the diff to be shown: GNU diff lets as many of the common first and last
// lines take part, which decides between equally short results and how far runs slide.
LineEdits compareLines(std::span<const uint32_t> from, std::span<const uint32_t> to, size_t context,
                       size_t workLimit = kDiffWorkLimit);

}  // namespace vornx
