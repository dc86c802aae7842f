#include "vornx/line_diff.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vornx {
namespace {

using Lines = std::vector<uint32_t>;

// The length of the longest common subsequence, by the textbook table.
size_t commonLength(const Lines& a, const Lines& b) {
  std::vector<std::vector<size_t>> table(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1
                                         : std::max(table[i - 1][j], table[i][j - 1]);
    }
  }
  return table[a.size()][b.size()];
}

Lines unmarked(const Lines& lines, const std::vector<bool>& marks) {
  Lines out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!marks[i]) out.push_back(lines[i]);
  }
  return out;
}

Lines randomLines(std::minstd_rand& random, uint32_t kinds, size_t most) {
  Lines lines(random() % (most + 1));
  for (uint32_t& line : lines) line = static_cast<uint32_t>(random() % kinds);
  return lines;
}

TEST(CompareLines, KeepsALongestCommonSubsequence) {
  // Few kinds of lines make many equally short answers and long slides; the table of the
  // textbook algorithm says how short the answer must be.
  std::minstd_rand random(20240611);
  for (int round = 0; round < 4000; ++round) {
    const uint32_t kinds = std::vector<uint32_t>{2, 3, 5, 12}[round % 4];
    const Lines a = randomLines(random, kinds, round % 2 == 0 ? 8 : 30);
    const Lines b = randomLines(random, kinds, round % 3 == 0 ? 8 : 30);
    const LineEdits edits = compareLines(a, b, static_cast<size_t>(round % 5));
    ASSERT_EQ(edits.removed.size(), a.size());
    ASSERT_EQ(edits.added.size(), b.size());
    const Lines kept = unmarked(a, edits.removed);
    EXPECT_EQ(kept, unmarked(b, edits.added)) << "round " << round;
    EXPECT_EQ(kept.size(), commonLength(a, b)) << "round " << round;
    EXPECT_TRUE(edits.shortest);
  }
}

TEST(CompareLines, LinesWithoutAnEqualCostNoSearch) {
  // Two texts of 100,000 lines that share none are answered within ten steps of work.
  Lines a(100'000);
  Lines b(100'000);
  for (uint32_t i = 0; i < a.size(); ++i) {
    a[i] = i;
    b[i] = i + 100'000;
  }
  const LineEdits edits = compareLines(a, b, 3, 10);
  EXPECT_TRUE(edits.shortest);
  EXPECT_EQ(edits.removed, std::vector<bool>(a.size(), true));
  EXPECT_EQ(edits.added, std::vector<bool>(b.size(), true));
}

TEST(CompareLines, OutOfWorkMarksEverythingBetweenTheCommonEnds) {
  // Two kinds of lines in different orders between two common first lines and a common last
  // one: a search of many steps, refused by a small limit.
  std::minstd_rand random(7);
  Lines a{7, 8, 0};
  Lines b{7, 8, 1};
  for (int i = 0; i < 2000; ++i) {
    a.push_back(random() % 2);
    b.push_back(random() % 2);
  }
  a.insert(a.end(), {0, 9});
  b.insert(b.end(), {1, 9});

  const LineEdits cut = compareLines(a, b, 3, 1000);
  EXPECT_FALSE(cut.shortest);
  std::vector<bool> removed(a.size(), true);
  std::vector<bool> added(b.size(), true);
  removed.front() = removed[1] = removed.back() = false;
  added.front() = added[1] = added.back() = false;
  EXPECT_EQ(cut.removed, removed);
  EXPECT_EQ(cut.added, added);

  const LineEdits full = compareLines(a, b, 3);
  EXPECT_TRUE(full.shortest);
  EXPECT_EQ(unmarked(a, full.removed).size(), commonLength(a, b));
}

}  // namespace
}  // namespace vornx
