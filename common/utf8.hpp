#pragma once
// UTF-8 text: decoding one sequence, the width a lead byte announces, hexadecimal escapes,
// trimming Unicode white space, a file's leading byte-order mark, and ASCII lower case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

struct Utf8Rune {
  char32_t rune = 0;
  size_t width = 1;    // bytes consumed; 1 for an invalid byte
  bool valid = false;  // false: s[pos] does not start a well-formed sequence
};

// Decodes the sequence starting at s[pos] (pos < s.size()). Overlong forms, surrogates,
// code points above U+10FFFF and truncated sequences are invalid; an invalid sequence
// consumes exactly one byte so that decoding resynchronises on the next one.
Utf8Rune decodeUtf8(std::string_view s, size_t pos);

// How many bytes a sequence starting with `lead` takes: 1 for ASCII, 2 to 4 for a lead byte
// that can start a well-formed sequence, 1 for a byte that starts none whatever follows it
// (continuation bytes, C0, C1, F5..FF). The bytes after it still decide whether it is valid.
size_t utf8Width(unsigned char lead);

// Appends a backslash, `kind` and `value` as `digits` lower-case hexadecimal digits: "\x7f",
// "\u2028", "\U0001f600".
void appendHexEscape(std::string& out, char kind, uint32_t value, int digits);

// `s` without the Unicode White_Space characters at both ends. Bytes that are not valid UTF-8
// are never trimmed.
std::string_view trimSpace(std::string_view s);

// `s` without the UTF-8 byte-order mark (EF BB BF) it may start with, which some editors write
// first in a file.
std::string_view withoutByteOrderMark(std::string_view s);

// `s` with A-Z made a-z and every other byte kept: keywords and host names, never the locale's.
std::string asciiLower(std::string_view s);

}  // namespace common
