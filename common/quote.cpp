#include "common/quote.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace common {

namespace {

struct RuneRange {
  char32_t first;
  char32_t last;
};

// Non-printable code points above DEL, sorted; see IsPrintableRune for what they are.
constexpr RuneRange kNonPrintable[] = {
    {0x0080, 0x00A0},     // C1 controls, no-break space
    {0x00AD, 0x00AD},     // soft hyphen
    {0x0600, 0x0605},     // Arabic number signs
    {0x061C, 0x061C},     // Arabic letter mark
    {0x06DD, 0x06DD},     // Arabic end of ayah
    {0x070F, 0x070F},     // Syriac abbreviation mark
    {0x0890, 0x0891},     // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},     // Arabic disputed end of ayah
    {0x1680, 0x1680},     // Ogham space mark
    {0x180E, 0x180E},     // Mongolian vowel separator
    {0x2000, 0x200F},     // spaces, zero-width characters, direction marks
    {0x2028, 0x202F},     // line and paragraph separators, embeddings, narrow no-break space
    {0x205F, 0x206F},     // medium mathematical space, invisible operators, isolates
    {0x3000, 0x3000},     // ideographic space
    {0xD800, 0xDFFF},     // surrogates
    {0xE000, 0xF8FF},     // private use
    {0xFDD0, 0xFDEF},     // noncharacters
    {0xFEFF, 0xFEFF},     // byte order mark
    {0xFFF0, 0xFFFB},     // unassigned, interlinear annotation
    {0x110BD, 0x110BD},   // Kaithi number sign
    {0x110CD, 0x110CD},   // Kaithi number sign above
    {0x13430, 0x1343F},   // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},   // shorthand format controls
    {0x1D173, 0x1D17A},   // musical symbol format controls
    {0x40000, 0xDFFFF},   // planes 4 to 13: unassigned
    {0xE0000, 0xE00FF},   // language tags and the gaps around them
    {0xE01F0, 0xEFFFF},   // rest of plane 14: unassigned
    {0xF0000, 0x10FFFF},  // planes 15 and 16: private use
};

constexpr char kLowerHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kLowerHex[(value >> shift) & 0xF]);
  }
}

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

Utf8Rune DecodeUtf8(std::string_view s, size_t pos) {
  const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const size_t avail = s.size() - pos;
  const unsigned char b0 = byteAt(0);
  if (b0 < 0x80) return {b0, 1, true};

  size_t width;
  char32_t rune;
  // Bounds of the second byte exclude overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  if (avail < width) return {};
  if (byteAt(1) < lo || byteAt(1) > hi) return {};
  for (size_t i = 1; i < width; ++i) {
    if (!isContinuation(byteAt(i))) return {};
    rune = (rune << 6) | (byteAt(i) & 0x3F);
  }
  return {rune, width, true};
}

bool IsPrintableRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r > 0x10FFFF) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  const auto it = std::upper_bound(std::begin(kNonPrintable), std::end(kNonPrintable), r,
                                   [](char32_t v, const RuneRange& e) { return v < e.first; });
  if (it == std::begin(kNonPrintable)) return true;
  const RuneRange& range = *(it - 1);
  return r > range.last;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Rune d = DecodeUtf8(text, pos);
    if (!d.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[pos]), 2);
      pos += 1;
      continue;
    }
    const char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrintableRune(r)) {
      out.append(text.substr(pos, d.width));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
    pos += d.width;
  }
  out.push_back('"');
  return out;
}

}  // namespace common
