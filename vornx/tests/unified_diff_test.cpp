/*
 * Compares the output of unifiedDiff, byte for byte, with expected diffs: small cases in a table,
 * then one large input, one call that runs out of its work allowance and one with the largest
 * possible context. Inputs are mostly built from numbered lines with single lines replaced through
 * with(), so that the line numbers in the hunk headers can be checked by eye. An expected text
 * must keep its exact spaces, tabs and newlines, because context lines begin with a space and a
 * line's ending is part of its content.
 */
#include "vornx/unified_diff.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vornx {
namespace {

// The expected texts are what GNU diffutils 3.8 prints for the same inputs:
//   diff -U CONTEXT --label FROM_LABEL --label TO_LABEL from to

const std::string kTen =
    "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\n";
// Long enough for two changes to be far enough apart to fall into separate hunks at a context of
// 3.
const std::string kTwenty =
    "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\nl11\nl12\nl13\nl14\nl15\nl16\nl17\nl18\nl19\nl20\n";

// `text` with its first `old` replaced by `replacement`.
std::string with(std::string text, const std::string& old, const std::string& replacement) {
  const size_t at = text.find(old);
  EXPECT_NE(at, std::string::npos) << old;
  // A miss is reported above and the text handed back unchanged, since std::string::replace throws
  // when given npos as a position.
  return at == std::string::npos ? text : text.replace(at, old.size(), replacement);
}

// One call of unifiedDiff and its result; `what` is printed when the two differ.
struct Case {
  const char* what;
  std::string from;
  std::string to;
  // The labels follow "--- " and "+++ " unaltered, with nothing quoted or added, even when they
  // hold spaces or a tab.
  const char* fromLabel;
  const char* toLabel;
  // Unchanged lines shown on each side of a change, fewer where the text begins or ends.
  size_t context;
  // Empty for equal texts, without even the label lines. A last line lacking its newline differs
  // from the same line with one, so it is shown as removed and added, and the backslash note comes
  // right after the side that lacks it. When both sides lack it and the line is context, the note
  // appears once.
  std::string want;
};

TEST(UnifiedDiff, PrintsWhatGnuDiffPrints) {
  const std::vector<Case> cases = {
      {"equal texts", kTen, kTen, "a", "b", 3, ""},
      {"both empty", "", "", "a", "b", 3, ""},
      {"empty before", "", "one\ntwo\n", "web01", "web02", 3,
       "--- web01\n"
       "+++ web02\n"
       "@@ -0,0 +1,2 @@\n"
       "+one\n"
       "+two\n"},
      {"empty after", "one\ntwo\n", "", "web01", "web02", 3,
       "--- web01\n"
       "+++ web02\n"
       "@@ -1,2 +0,0 @@\n"
       "-one\n"
       "-two\n"},
      {"one line from nothing", "", "x\n", "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -0,0 +1 @@\n"
       "+x\n"},
      {"from lacks the final newline", "a\nb\nc", "a\nb\nc\n", "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -1,3 +1,3 @@\n"
       " a\n"
       " b\n"
       "-c\n"
       "\\ No newline at end of file\n"
       "+c\n"},
      {"to lacks the final newline", "a\nb\nc\n", "a\nb\nc", "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -1,3 +1,3 @@\n"
       " a\n"
       " b\n"
       "-c\n"
       "+c\n"
       "\\ No newline at end of file\n"},
      {"both lack it, last line changed", "a\nb\nc", "a\nb\nd", "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -1,3 +1,3 @@\n"
       " a\n"
       " b\n"
       "-c\n"
       "\\ No newline at end of file\n"
       "+d\n"
       "\\ No newline at end of file\n"},
      {"both lack it, last line is context", "a\nb\nc\nd", "a\nB\nc\nd", "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -1,4 +1,4 @@\n"
       " a\n"
       "-b\n"
       "+B\n"
       " c\n"
       " d\n"
       "\\ No newline at end of file\n"},
      {"only a missing newline, nothing else", "x", "x\n", "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -1 +1 @@\n"
       "-x\n"
       "\\ No newline at end of file\n"
       "+x\n"},
      {"first line changed", with(kTen, "line 1\n", "LINE 1\n"), kTen, "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -1,4 +1,4 @@\n"
       "-LINE 1\n"
       "+line 1\n"
       " line 2\n"
       " line 3\n"
       " line 4\n"},
      {"last line changed", kTen, with(kTen, "line 10\n", "line ten\n"), "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -7,4 +7,4 @@\n"
       " line 7\n"
       " line 8\n"
       " line 9\n"
       "-line 10\n"
       "+line ten\n"},
      {"a line removed in the middle, one-line ranges", kTen, with(kTen, "line 5\n", ""), "a", "b",
       0,
       "--- a\n"
       "+++ b\n"
       "@@ -5 +4,0 @@\n"
       "-line 5\n"},
      {"one line replaced, no context", kTen, with(kTen, "line 5\n", "five\n"), "a", "b", 0,
       "--- a\n"
       "+++ b\n"
       "@@ -5 +5 @@\n"
       "-line 5\n"
       "+five\n"},
      {"insertion with no context", kTen, with(kTen, "line 5\n", "line 5\nnew\n"), "a", "b", 0,
       "--- a\n"
       "+++ b\n"
       "@@ -5,0 +6 @@\n"
       "+new\n"},
      {"two hunks: seven lines apart", kTwenty,
       with(with(kTwenty, "l3\n", "L3\n"), "l11\n", "L11\n"), "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -1,6 +1,6 @@\n"
       " l1\n"
       " l2\n"
       "-l3\n"
       "+L3\n"
       " l4\n"
       " l5\n"
       " l6\n"
       "@@ -8,7 +8,7 @@\n"
       " l8\n"
       " l9\n"
       " l10\n"
       "-l11\n"
       "+L11\n"
       " l12\n"
       " l13\n"
       " l14\n"},
      {"one hunk: six lines apart", kTwenty, with(with(kTwenty, "l3\n", "L3\n"), "l10\n", "L10\n"),
       "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -1,13 +1,13 @@\n"
       " l1\n"
       " l2\n"
       "-l3\n"
       "+L3\n"
       " l4\n"
       " l5\n"
       " l6\n"
       " l7\n"
       " l8\n"
       " l9\n"
       "-l10\n"
       "+L10\n"
       " l11\n"
       " l12\n"
       " l13\n"},
      {"context 1: three lines apart", kTwenty, with(with(kTwenty, "l3\n", "L3\n"), "l7\n", "L7\n"),
       "a", "b", 1,
       "--- a\n"
       "+++ b\n"
       "@@ -2,3 +2,3 @@\n"
       " l2\n"
       "-l3\n"
       "+L3\n"
       " l4\n"
       "@@ -6,3 +6,3 @@\n"
       " l6\n"
       "-l7\n"
       "+L7\n"
       " l8\n"},
      {"context 1: two lines apart", kTwenty, with(with(kTwenty, "l3\n", "L3\n"), "l6\n", "L6\n"),
       "a", "b", 1,
       "--- a\n"
       "+++ b\n"
       "@@ -2,6 +2,6 @@\n"
       " l2\n"
       "-l3\n"
       "+L3\n"
       " l4\n"
       " l5\n"
       "-l6\n"
       "+L6\n"
       " l7\n"},
      {"a repeated line added", "a\nb\nc\n", "a\nb\nb\nc\n", "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -1,3 +1,4 @@\n"
       " a\n"
       " b\n"
       "+b\n"
       " c\n"},
      // Removed lines are slid down over equal lines, but no further into the lines both texts
      // end with than the context reaches.
      {"removal slid as far as the context", "x\nm\nb\nc\nb\nz\n", "y\nm\nb\nz\n", "a", "b", 0,
       "--- a\n"
       "+++ b\n"
       "@@ -1 +1 @@\n"
       "-x\n"
       "+y\n"
       "@@ -3,2 +2,0 @@\n"
       "-b\n"
       "-c\n"},
      {"removal slid one line with context 1", "x\nm\nb\nc\nb\nz\n", "y\nm\nb\nz\n", "a", "b", 1,
       "--- a\n"
       "+++ b\n"
       "@@ -1,6 +1,4 @@\n"
       "-x\n"
       "+y\n"
       " m\n"
       " b\n"
       "-c\n"
       "-b\n"
       " z\n"},
      {"lines moved", "a\nb\nc\nd\ne\n", "a\nd\nb\nc\ne\n", "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -1,5 +1,5 @@\n"
       " a\n"
       "+d\n"
       " b\n"
       " c\n"
       "-d\n"
       " e\n"},
      {"blank lines and white space", "x\n\n  y\n\t\nz\n", "x\n\n y\n\t\nz\n\n", "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -1,5 +1,6 @@\n"
       " x\n"
       " \n"
       "-  y\n"
       "+ y\n"
       " \t\n"
       " z\n"
       "+\n"},
      {"carriage returns are part of lines", "a\r\nb\r\n", "a\r\nb\n", "a", "b", 3,
       "--- a\n"
       "+++ b\n"
       "@@ -1,2 +1,2 @@\n"
       " a\r\n"
       "-b\r\n"
       "+b\n"},
      {"labels as given", "1\n", "2\n", "12 hosts, succeeded: web[01-12]", "web13\t(exit 1)", 3,
       "--- 12 hosts, succeeded: web[01-12]\n"
       "+++ web13\t(exit 1)\n"
       "@@ -1 +1 @@\n"
       "-1\n"
       "+2\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unifiedDiff(c.from, c.to, c.fromLabel, c.toLabel, c.context), c.want) << c.what;
  }
}

// Lines count from 1 and each ends in a newline, so a line's text gives its number in the unedited
// input.
std::string numberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(UnifiedDiff, LargeOutputsWithFewChanges) {
  // 100,000 lines: the first changed, one added after line 50,000 and line 50,004 removed (one
  // hunk), line 99,991 changed, and the last one left without its newline (another hunk).
  const std::string from = numberedLines(100'000);
  std::string to = with(from, "line 1\n", "first\n");
  to = with(to, "line 50000\n", "line 50000\ninserted\n");
  to = with(to, "line 50004\n", "");
  to = with(to, "line 99991\n", "changed\n");
  to.pop_back();
  EXPECT_EQ(unifiedDiff(from, to, "web[01-80]", "web81"),
            "--- web[01-80]\n"
            "+++ web81\n"
            "@@ -1,4 +1,4 @@\n"
            "-line 1\n"
            "+first\n"
            " line 2\n"
            " line 3\n"
            " line 4\n"
            "@@ -49998,10 +49998,10 @@\n"
            " line 49998\n"
            " line 49999\n"
            " line 50000\n"
            "+inserted\n"
            " line 50001\n"
            " line 50002\n"
            " line 50003\n"
            "-line 50004\n"
            " line 50005\n"
            " line 50006\n"
            " line 50007\n"
            "@@ -99988,7 +99988,7 @@\n"
            " line 99988\n"
            " line 99989\n"
            " line 99990\n"
            "-line 99991\n"
            "+changed\n"
            " line 99992\n"
            " line 99993\n"
            " line 99994\n"
            "@@ -99997,4 +99997,4 @@\n"
            " line 99997\n"
            " line 99998\n"
            " line 99999\n"
            "-line 100000\n"
            "+line 100000\n"
            "\\ No newline at end of file\n");
}

TEST(UnifiedDiff, OutOfWorkEverythingBetweenTheCommonEndsIsReplaced) {
  const std::string from = "head\na\nb\nc\nd\ntail\n";
  const std::string to = "head\nb\na\nd\nc\ntail\n";
  // The last argument limits the work spent on the search. With 1 the common "head" and "tail" are
  // still found, but the four lines between them are all removed and all added, a correct diff
  // though not the shortest. The default allowance below finds "b" and "d" in common and needs two
  // removals and two additions.
  EXPECT_EQ(unifiedDiff(from, to, "a", "b", 3, 1),
            "--- a\n"
            "+++ b\n"
            "@@ -1,6 +1,6 @@\n"
            " head\n"
            "-a\n"
            "-b\n"
            "-c\n"
            "-d\n"
            "+b\n"
            "+a\n"
            "+d\n"
            "+c\n"
            " tail\n");
  // With the work it needs, the shortest diff (as GNU diff prints it).
  EXPECT_EQ(unifiedDiff(from, to, "a", "b"),
            "--- a\n"
            "+++ b\n"
            "@@ -1,6 +1,6 @@\n"
            " head\n"
            "-a\n"
            " b\n"
            "-c\n"
            "+a\n"
            " d\n"
            "+c\n"
            " tail\n");
}

TEST(UnifiedDiff, HugeContextIsOneHunkOfEverything) {
  EXPECT_EQ(unifiedDiff("a\nb\nc\n", "a\nB\nc\n", "x", "y", SIZE_MAX),
            "--- x\n"
            "+++ y\n"
            "@@ -1,3 +1,3 @@\n"
            " a\n"
            "-b\n"
            "+B\n"
            " c\n");
}

}  // namespace
}  // namespace vornx
