/*
 * Measures text in terminal columns, so that a line can be cut before it wraps. Text is decoded
 * one UTF-8 character at a time, each character is looked up in two range tables, and the widths
 * add up until the next one would pass the limit. Nothing is stored between calls.
 */
#include "vornx/terminal_width.hpp"

#include <sys/ioctl.h>

#include "common/utf8.hpp"

namespace vornx {
namespace {

struct Range {
  char32_t first, last;
};

// Unicode's East Asian Wide and Fullwidth blocks, and the emoji blocks terminals draw wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks, zero-width and format characters, variation selectors.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0000, 0xE01EF},
};

template <size_t N>
bool inRanges(const Range (&ranges)[N], char32_t rune) {
  for (const Range& r : ranges) {
    if (rune >= r.first && rune <= r.last) return true;
  }
  return false;
}

}  // namespace

size_t terminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

size_t runeColumns(char32_t rune) {
  if (rune < 0x20 || (rune >= 0x7F && rune < 0xA0)) return 0;
  // Both tables start at 0x300 or later, so plain Latin text skips the two scans.
  if (rune < 0x300) return 1;
  if (inRanges(kZero, rune)) return 0;
  return inRanges(kWide, rune) ? 2 : 1;
}

std::string_view fitColumns(std::string_view text, size_t columns) {
  size_t used = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const common::Utf8Rune r = common::decodeUtf8(text, pos);
    const size_t wide = r.valid ? runeColumns(r.rune) : 1;
    // Tested before adding: with 3 columns, a second 2-column character would make 4, so the cut
    // falls after the first. Zero-width marks still fit when the columns are used up.
    if (used + wide > columns) break;
    used += wide;
    // Here `width` counts bytes, not columns.
    pos += r.width;
  }
  return text.substr(0, pos);
}

}  // namespace vornx
