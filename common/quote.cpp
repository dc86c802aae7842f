#include "common/quote.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "common/utf8.hpp"

namespace common {

namespace {

struct RuneRange {
  char32_t first;
  char32_t last;
};

// Non-printable code points above DEL, sorted; see isPrintableRune for what they are.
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

}  // namespace

bool isPrintableRune(char32_t r) {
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

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Rune d = decodeUtf8(text, pos);
    if (!d.valid) {
      appendHexEscape(out, 'x', static_cast<unsigned char>(text[pos]), 2);
      pos += 1;
      continue;
    }
    const char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (isPrintableRune(r)) {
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
            appendHexEscape(out, 'x', r, 2);
          } else if (r < 0x10000) {
            appendHexEscape(out, 'u', r, 4);
          } else {
            appendHexEscape(out, 'U', r, 8);
          }
      }
    }
    pos += d.width;
  }
  out.push_back('"');
  return out;
}

}  // namespace common
