#include "common/utf8.hpp"

#include <array>

namespace common {

namespace {

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// UTF-8 encodings of the White_Space characters outside ASCII. A match is always a whole,
// valid sequence, and no byte of one can be the continuation of a sequence before it, so
// trimming by byte comparison agrees with decoding the text.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool asciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of the white space at the front of `s`, or with `back` at its back; 0 if none.
size_t spaceAt(std::string_view s, bool back) {
  if (s.empty()) return 0;
  if (asciiSpace(back ? s.back() : s.front())) return 1;
  for (std::string_view w : kWideSpaces) {
    if (back ? s.ends_with(w) : s.starts_with(w)) return w.size();
  }
  return 0;
}

}  // namespace

size_t utf8Width(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

Utf8Rune decodeUtf8(std::string_view s, size_t pos) {
  const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const unsigned char b0 = byteAt(0);
  if (b0 < 0x80) return {b0, 1, true};
  const size_t width = utf8Width(b0);
  if (width == 1 || s.size() - pos < width) return {};

  // Bounds of the second byte exclude overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (byteAt(1) < lo || byteAt(1) > hi) return {};
  // The lead byte's payload: 5, 4 or 3 bits for widths 2, 3 and 4.
  char32_t rune = b0 & (0x7F >> width);
  for (size_t i = 1; i < width; ++i) {
    if (!isContinuation(byteAt(i))) return {};
    rune = (rune << 6) | (byteAt(i) & 0x3F);
  }
  return {rune, width, true};
}

void appendHexEscape(std::string& out, char kind, uint32_t value, int digits) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  out.push_back('\\');
  out.push_back(kind);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kLowerHex[(value >> shift) & 0xF]);
  }
}

std::string_view trimSpace(std::string_view s) {
  while (size_t n = spaceAt(s, false)) s.remove_prefix(n);
  while (size_t n = spaceAt(s, true)) s.remove_suffix(n);
  return s;
}

std::string_view withoutByteOrderMark(std::string_view s) {
  constexpr std::string_view kMark = "\xef\xbb\xbf";
  if (s.substr(0, kMark.size()) == kMark) s.remove_prefix(kMark.size());
  return s;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace common
