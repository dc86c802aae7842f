#pragma once
// Two outputs compared line by line and shown as `diff -u` shows them, for --diff: each group of
// hosts whose output differs from the largest group's, as a diff against it.
#include <cstddef>
#include <string>
#include <string_view>

#include "vornx/line_diff.hpp"

namespace vornx {

// The unified diff that GNU `diff -u --label fromLabel --label toLabel` prints for the two
// texts: "--- fromLabel", "+++ toLabel", then hunks "@@ -a,b +c,d @@" (",1" left out, an empty
// range as the line before it and ",0") with `context` unchanged lines around each run of
// changes; runs fewer than 2 * context + 1 lines apart share a hunk. Lines end at "\n"; a last
// line without one differs from the same line with it and is followed by
// "\ No newline at end of file". Every byte is text (no "Binary files differ"). Empty when the
// texts are equal.
//
// The changes are a shortest set (line_diff.hpp), chosen and placed as GNU diff chooses and
// places them, so the hunks are the same as long as GNU diff's own shortcuts for large inputs
// stay out of play. Past `workLimit` steps of comparison the lines between the common first and
// last lines are shown all removed, then all added.
std::string unifiedDiff(std::string_view from, std::string_view to, std::string_view fromLabel,
                        std::string_view toLabel, size_t context = 3,
                        size_t workLimit = kDiffWorkLimit);

}  // namespace vornx
