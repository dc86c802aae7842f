#include "vornx/terminal_width.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace vornx {
namespace {

TEST(FitColumns, CutsByColumnsNeverInsideASequence) {
  struct Case {
    std::string text;
    size_t columns;
    std::string kept;
  };
  const Case cases[] = {
      {"abcdef", 10, "abcdef"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "abcd"},
      {"abcdef", 0, ""},
      {"", 3, ""},
      // Two-byte letters take one column each.
      {"h\xC3\xA9t\xC3\xA9ro", 3, "h\xC3\xA9t"},
      {"\xC3\xA9\xC3\xA9", 1, "\xC3\xA9"},
      // A wide character takes two: it goes whole or not at all.
      {"a\xE6\x97\xA5\xE6\x9C\xAC", 3, "a\xE6\x97\xA5"},
      {"a\xE6\x97\xA5\xE6\x9C\xAC", 4, "a\xE6\x97\xA5"},
      {"a\xE6\x97\xA5\xE6\x9C\xAC", 5, "a\xE6\x97\xA5\xE6\x9C\xAC"},
      {"\xF0\x9F\x98\x80x", 2, "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98\x80x", 1, ""},
      // A combining accent stays with the letter before it.
      {"e\xCC\x81x", 1, "e\xCC\x81"},
      // Bytes that start no sequence, or a sequence cut short, take a column each.
      {"a\xFF\xFE" "b", 3, "a\xFF\xFE"},
      {"ab\xE6\x97", 3, "ab\xE6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitColumns(c.text, c.columns), c.kept) << c.text << " in " << c.columns;
  }
}

TEST(RuneColumns, WideZeroAndOne) {
  struct Case {
    char32_t rune;
    size_t columns;
  };
  const Case cases[] = {
      {U'a', 1},     {U'\u00e9', 1}, {U'\u0416', 1},     {U'\u65e5', 2}, {U'\uac00', 2},
      {U'\uff21', 2}, {0x1F600, 2},  {U'\u0301', 0},     {U'\u200b', 0}, {U'\ufe0f', 0},
      {U'\t', 0},     {0x7F, 0},     {U'\u2500', 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runeColumns(c.rune), c.columns) << std::hex << static_cast<uint32_t>(c.rune);
  }
}

TEST(TerminalColumns, NoneForWhatIsNoTerminal) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_EQ(terminalColumns(ends[1]), 0U);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace vornx
