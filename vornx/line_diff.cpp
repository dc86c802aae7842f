#include "vornx/line_diff.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <unordered_set>

namespace vornx {
namespace {

using Index = std::ptrdiff_t;

// Edit marks with an unmarked line before the first and after the last, so that runs are
// scanned without bounds checks.
class Marks {
 public:
  explicit Marks(size_t lines) : marks_(lines + 2, 0) {}
  char& operator[](Index line) { return marks_[static_cast<size_t>(line + 1)]; }
  // Sets the marked lines in `lines`, where line 0 of these marks is line `first`.
  void copyTo(std::vector<bool>& lines, Index first) const {
    for (size_t k = 1; k + 1 < marks_.size(); ++k) {
      if (marks_[k] != 0) lines[static_cast<size_t>(first) + k - 1] = true;
    }
  }

 private:
  std::vector<char> marks_;
};

// One comparison: the divide and conquer of Myers' linear-space variant. Each step splits a
// range pair at a point of a shortest path, found by searching from both corners at once.
class Comparison {
 public:
  Comparison(std::span<const uint32_t> from, std::span<const uint32_t> to, size_t workLimit)
      : removed(from.size()),
        added(to.size()),
        from_(from),
        to_(to),
        // Diagonals (x - y) run from -(|to| + 1) to |from| + 1, the outer two for sentinels.
        forward_(from.size() + to.size() + 3),
        backward_(from.size() + to.size() + 3),
        diagonalZero_(static_cast<Index>(to.size()) + 1),
        workLeft_(workLimit) {}

  Marks removed;
  Marks added;

  // Marks the edits of from[xoff, xlim) against to[yoff, ylim); false when out of work.
  bool compare(Index xoff, Index xlim, Index yoff, Index ylim) {
    const Index before = xoff;
    while (xoff < xlim && yoff < ylim && from_[xoff] == to_[yoff]) ++xoff, ++yoff;
    while (xoff < xlim && yoff < ylim && from_[xlim - 1] == to_[ylim - 1]) --xlim, --ylim;
    if (!spend(static_cast<size_t>(xoff - before) + 1)) return false;
    if (xoff == xlim) {
      while (yoff < ylim) added[yoff++] = 1;
      return true;
    }
    if (yoff == ylim) {
      while (xoff < xlim) removed[xoff++] = 1;
      return true;
    }
    Index xmid = 0;
    Index ymid = 0;
    if (!split(xoff, xlim, yoff, ylim, xmid, ymid)) return false;
    return compare(xoff, xmid, yoff, ymid) && compare(xmid, xlim, ymid, ylim);
  }

 private:
  static constexpr Index kFar = std::numeric_limits<Index>::max();

  Index& fd(Index diagonal) { return forward_[static_cast<size_t>(diagonal + diagonalZero_)]; }
  Index& bd(Index diagonal) { return backward_[static_cast<size_t>(diagonal + diagonalZero_)]; }

  bool spend(size_t steps) {
    if (steps > workLeft_) return false;
    workLeft_ -= steps;
    return true;
  }

  // A point (xmid, ymid) that a shortest path from (xoff, yoff) to (xlim, ylim) passes through,
  // neither corner. The ranges differ at both ends and are not empty. The search advances one
  // edit at a time from the top-left corner (furthest x per diagonal in `forward_`) and from
  // the bottom-right one (least x in `backward_`) until the two overlap.
  bool split(Index xoff, Index xlim, Index yoff, Index ylim, Index& xmid, Index& ymid) {
    const Index dmin = xoff - ylim;  // the lowest diagonal inside the ranges
    const Index dmax = xlim - yoff;  // the highest
    const Index fmid = xoff - yoff;  // where the forward search starts
    const Index bmid = xlim - ylim;  // where the backward search starts
    Index fmin = fmid;
    Index fmax = fmid;
    Index bmin = bmid;
    Index bmax = bmid;
    const bool odd = ((fmid - bmid) & 1) != 0;
    fd(fmid) = xoff;
    bd(bmid) = xlim;
    for (;;) {
      // One edit more from the top-left: each diagonal continues the better of its
      // neighbours (a line removed from the left one, added from the right one), then follows
      // equal lines. A diagonal beyond the ranges is never entered: its sentinel loses.
      if (fmin > dmin) {
        fd(--fmin - 1) = -1;
      } else {
        ++fmin;
      }
      if (fmax < dmax) {
        fd(++fmax + 1) = -1;
      } else {
        --fmax;
      }
      for (Index d = fmax; d >= fmin; d -= 2) {
        const Index tlo = fd(d - 1);
        const Index thi = fd(d + 1);
        const Index x0 = tlo < thi ? thi : tlo + 1;
        Index x = x0;
        Index y = x0 - d;
        while (x < xlim && y < ylim && from_[x] == to_[y]) ++x, ++y;
        if (!spend(static_cast<size_t>(x - x0) + 1)) return false;
        fd(d) = x;
        if (odd && bmin <= d && d <= bmax && bd(d) <= x) {
          xmid = x;
          ymid = y;
          return true;
        }
      }
      // The same from the bottom-right.
      if (bmin > dmin) {
        bd(--bmin - 1) = kFar;
      } else {
        ++bmin;
      }
      if (bmax < dmax) {
        bd(++bmax + 1) = kFar;
      } else {
        --bmax;
      }
      for (Index d = bmax; d >= bmin; d -= 2) {
        const Index tlo = bd(d - 1);
        const Index thi = bd(d + 1);
        const Index x0 = tlo < thi ? tlo : thi - 1;
        Index x = x0;
        Index y = x0 - d;
        while (xoff < x && yoff < y && from_[x - 1] == to_[y - 1]) --x, --y;
        if (!spend(static_cast<size_t>(x0 - x) + 1)) return false;
        bd(d) = x;
        if (!odd && fmin <= d && d <= fmax && x <= fd(d)) {
          xmid = x;
          ymid = y;
          return true;
        }
      }
    }
  }

  std::span<const uint32_t> from_;
  std::span<const uint32_t> to_;
  std::vector<Index> forward_;
  std::vector<Index> backward_;
  Index diagonalZero_;
  size_t workLeft_;
};

// Slides each run of marked lines over equal unmarked lines: up as far as it goes, joining runs
// above, then down as far as it goes, joining runs below; then back up to the lowest place where
// it ends beside a run of the other side, if it passed one. This is where GNU diff leaves a run
// (a line added to "a b c" to make "a b b c" is the second "b"), so the hunks read the same.
// `j` follows the line of the other side that matches line `i` of this one.
void slideRuns(std::span<const uint32_t> lines, Marks& marks, Marks& otherMarks) {
  const auto end = static_cast<Index>(lines.size());
  Index i = 0;
  Index j = 0;
  for (;;) {
    while (i < end && marks[i] == 0) {
      while (otherMarks[j++] != 0) {
      }
      ++i;
    }
    if (i == end) break;
    Index start = i;
    while (marks[++i] != 0) {
    }
    while (otherMarks[j] != 0) ++j;
    Index runLength = 0;
    Index corresponding;  // where the run last ended beside a run of the other side, else end
    do {
      runLength = i - start;
      while (start > 0 && lines[start - 1] == lines[i - 1]) {
        marks[--start] = 1;
        marks[--i] = 0;
        while (marks[start - 1] != 0) --start;
        while (otherMarks[--j] != 0) {
        }
      }
      corresponding = otherMarks[j - 1] != 0 ? i : end;
      while (i != end && lines[start] == lines[i]) {
        marks[start++] = 0;
        marks[i++] = 1;
        while (marks[i] != 0) ++i;
        while (otherMarks[++j] != 0) corresponding = i;
      }
    } while (runLength != i - start);
    while (corresponding < i) {
      marks[--start] = 1;
      marks[--i] = 0;
      while (otherMarks[--j] != 0) {
      }
    }
  }
}

// The lines of one side that have an equal on the other side, and where each of them is; the
// others are edits.
struct Kept {
  std::vector<uint32_t> lines;
  std::vector<Index> at;  // where lines[k] is on its side
  std::vector<Index> unmatched;

  // The search's marks (over `lines`) and the unmatched lines into the marks of the side.
  void markInto(Marks& searched, Marks& whole) const {
    for (size_t k = 0; k < at.size(); ++k) {
      if (searched[static_cast<Index>(k)] != 0) whole[at[k]] = 1;
    }
    for (const Index line : unmatched) whole[line] = 1;
  }
};

Kept keptLines(std::span<const uint32_t> side, std::span<const uint32_t> other) {
  const std::unordered_set<uint32_t> present(other.begin(), other.end());
  Kept kept;
  for (size_t k = 0; k < side.size(); ++k) {
    const auto line = static_cast<Index>(k);
    if (present.count(side[k]) > 0) {
      kept.lines.push_back(side[k]);
      kept.at.push_back(line);
    } else {
      kept.unmatched.push_back(line);
    }
  }
  return kept;
}

}  // namespace

LineEdits compareLines(std::span<const uint32_t> from, std::span<const uint32_t> to, size_t context,
                       size_t workLimit) {
  const auto n = static_cast<Index>(from.size());
  const auto m = static_cast<Index>(to.size());
  Index head = 0;
  while (head < n && head < m && from[head] == to[head]) ++head;
  Index tail = 0;
  while (tail < n - head && tail < m - head && from[n - 1 - tail] == to[m - 1 - tail]) ++tail;
  LineEdits edits{std::vector<bool>(from.size()), std::vector<bool>(to.size()), true};

  // The part compared: the lines between the common first and last ones, and `context` of
  // these on each side.
  const auto around = static_cast<Index>(std::min<size_t>(context, from.size()));
  const Index before = head - std::min(head, around);  // common first lines left out
  const Index after = tail - std::min(tail, around);   // common last lines left out
  const std::span<const uint32_t> fromPart = from.subspan(before, n - before - after);
  const std::span<const uint32_t> toPart = to.subspan(before, m - before - after);
  // A line with no equal on the other side is removed or added whatever else happens: it is
  // marked at once, and only the others are searched, which makes texts that share little cheap
  // to compare. (GNU diff does this too; its guess about lines that repeat a lot is left out,
  // so the result stays shortest.)
  const Kept fromKept = keptLines(fromPart, toPart);
  const Kept toKept = keptLines(toPart, fromPart);
  Comparison comparison(fromKept.lines, toKept.lines, workLimit);
  if (!comparison.compare(0, static_cast<Index>(fromKept.lines.size()), 0,
                          static_cast<Index>(toKept.lines.size()))) {
    edits.shortest = false;
    for (Index x = head; x < n - tail; ++x) edits.removed[x] = true;
    for (Index y = head; y < m - tail; ++y) edits.added[y] = true;
    return edits;
  }
  Marks removed(fromPart.size());
  Marks added(toPart.size());
  fromKept.markInto(comparison.removed, removed);
  toKept.markInto(comparison.added, added);
  slideRuns(fromPart, removed, added);
  slideRuns(toPart, added, removed);
  removed.copyTo(edits.removed, before);
  added.copyTo(edits.added, before);
  return edits;
}

}  // namespace vornx
