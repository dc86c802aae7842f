// UTF-8: decoding one sequence, the width a lead byte announces, hexadecimal escapes and
// trimming Unicode white space.
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace common {
namespace {

TEST(decodeUtf8, Table) {
  struct Case {
    std::string in;
    size_t pos;
    bool valid;
    char32_t rune;
    size_t width;
  };
  const std::vector<Case> cases = {
      {"A", 0, true, U'A', 1},
      {std::string("\0", 1), 0, true, 0, 1},
      {"\x7f", 0, true, 0x7F, 1},
      {"\xc2\x80", 0, true, 0x80, 2},
      {"\xdf\xbf", 0, true, 0x7FF, 2},
      {"\xe0\xa0\x80", 0, true, 0x800, 3},
      {"\xed\x9f\xbf", 0, true, 0xD7FF, 3},
      {"\xee\x80\x80", 0, true, 0xE000, 3},
      {"\xef\xbf\xbf", 0, true, 0xFFFF, 3},
      {"\xf0\x90\x80\x80", 0, true, 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0, true, 0x10FFFF, 4},
      {"a\xc3\xa9", 1, true, 0xE9, 2},
      {"\x80", 0, false, 0, 1},
      {"\xbf", 0, false, 0, 1},
      {"\xc0\x80", 0, false, 0, 1},
      {"\xc1\xbf", 0, false, 0, 1},
      {"\xc2", 0, false, 0, 1},
      {"\xc2\x41", 0, false, 0, 1},
      {"\xc2\xc2", 0, false, 0, 1},
      {"\xe0\x9f\xbf", 0, false, 0, 1},
      {"\xed\xa0\x80", 0, false, 0, 1},
      {"\xed\xbf\xbf", 0, false, 0, 1},
      {"\xe1\x80", 0, false, 0, 1},
      {"\xe1\x80\x41", 0, false, 0, 1},
      {"\xf0\x8f\xbf\xbf", 0, false, 0, 1},
      {"\xf4\x90\x80\x80", 0, false, 0, 1},
      {"\xf5\x80\x80\x80", 0, false, 0, 1},
      {"\xf1\x80\x80", 0, false, 0, 1},
      {"\xff", 0, false, 0, 1},
      // Overlong forms of every width, the first surrogate, the last one, truncations at
      // every length, and a sequence cut by the end of the text where it starts.
      {"\xe0\x80\x80", 0, false, 0, 1},
      {"\xf0\x80\x80\x80", 0, false, 0, 1},
      {"\xed\xa0\x80", 0, false, 0, 1},
      {"\xed\xbf\xbf", 0, false, 0, 1},
      {"\xf0\x90", 0, false, 0, 1},
      {"\xf0\x90\x80", 0, false, 0, 1},
      {"\xf0\x90\x80\x41", 0, false, 0, 1},
      {"ab\xe2\x80", 2, false, 0, 1},
      {"\xe2\x80\xa8x", 0, true, 0x2028, 3},
      {"x\xf0\x9f\x98\x80", 1, true, 0x1F600, 4},
      // A continuation byte met on its own.
      {"\xc3\xa9", 1, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in) + " @" + std::to_string(c.pos));
    const Utf8Rune d = decodeUtf8(c.in, c.pos);
    EXPECT_EQ(d.valid, c.valid);
    EXPECT_EQ(d.width, c.width);
    if (c.valid) {
      EXPECT_EQ(static_cast<uint32_t>(d.rune), static_cast<uint32_t>(c.rune));
    }
  }
}

// Every code point, encoded by the book, decodes to itself with its width; the surrogates'
// encodings do not decode.
TEST(decodeUtf8, EveryCodePointRoundTrips) {
  const auto encode = [](uint32_t cp) {
    std::string e;
    if (cp < 0x80) {
      e.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      e.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      e.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      e.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      e.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      e.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      e.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      e.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      e.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      e.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return e;
  };
  size_t failures = 0;
  for (uint32_t cp = 0; cp <= 0x10FFFF && failures < 5; ++cp) {
    const std::string e = encode(cp);
    const Utf8Rune d = decodeUtf8(e, 0);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    const bool ok = surrogate ? (!d.valid && d.width == 1)
                              : (d.valid && d.rune == cp && d.width == e.size() &&
                                 utf8Width(static_cast<unsigned char>(e[0])) == e.size());
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "U+" << std::hex << cp;
    }
  }
}

TEST(utf8Width, EveryLeadByte) {
  for (unsigned b = 0; b < 256; ++b) {
    size_t want = 1;
    if (b >= 0xC2 && b <= 0xDF) want = 2;
    if (b >= 0xE0 && b <= 0xEF) want = 3;
    if (b >= 0xF0 && b <= 0xF4) want = 4;
    EXPECT_EQ(utf8Width(static_cast<unsigned char>(b)), want) << b;
  }
}

TEST(appendHexEscape, Table) {
  struct Case {
    char kind;
    uint32_t value;
    int digits;
    std::string want;
  };
  const std::vector<Case> cases = {
      {'x', 0x00, 2, "\\x00"},         {'x', 0x7F, 2, "\\x7f"},
      {'x', 0xFF, 2, "\\xff"},         {'u', 0x001B, 4, "\\u001b"},
      {'u', 0x2028, 4, "\\u2028"},     {'u', 0xFFFD, 4, "\\ufffd"},
      {'U', 0x1F600, 8, "\\U0001f600"}, {'U', 0x10FFFF, 8, "\\U0010ffff"},
  };
  for (const Case& c : cases) {
    std::string out = "<";
    appendHexEscape(out, c.kind, c.value, c.digits);
    EXPECT_EQ(out, "<" + c.want) << c.value;
  }
}

TEST(trimSpace, RemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"h1", "h1"},
      {" \t\n\v\f\rh1 \t\n\v\f\r", "h1"},
      {"  h1 h2  ", "h1 h2"},
      {"h1\r", "h1"},
      // Every White_Space character outside ASCII, at both ends.
      {"\u0085h\u0085", "h"},
      {"\u00A0h\u00A0", "h"},
      {"\u1680h\u1680", "h"},
      {"\u2000\u2001\u2002\u2003\u2004\u2005h\u2006\u2007\u2008\u2009\u200A", "h"},
      {"\u2028h\u2029", "h"},
      {"\u202Fh\u205F", "h"},
      {"\u3000h\u3000", "h"},
      {"\u00A0 \u3000\th1\u3000 \u00A0", "h1"},
      // Never inside.
      {"\u00A0a\u00A0b\u3000c\u3000", "a\u00A0b\u3000c"},
      {"a \t b", "a \t b"},
      // Not White_Space: zero width space, byte order mark, Mongolian vowel separator.
      {"\u200Bh\u200B", "\u200Bh\u200B"},
      {"\uFEFFh\uFEFF", "\uFEFFh\uFEFF"},
      {"\u180Eh\u180E", "\u180Eh\u180E"},
      // Stray bytes of a white space encoding are not white space.
      {"\xA0h\xA0", "\xA0h\xA0"},
      {"\xC2h\xC2", "\xC2h\xC2"},
      {"\x85h", "\x85h"},
      {"h\xE3\x80", "h\xE3\x80"},
      {"\u00A0", ""},
      {" \u3000 ", ""},
      // A white space encoding after a lead byte that wanted more is still white space: the
      // lead byte is invalid on its own and decoding resumes at the next byte.
      {"\xE3\u3000", "\xE3"},
      {"\u3000\xF0", "\xF0"},
      {"\xC2\x85", ""},
      {"\xC3\x85", "\xC3\x85"},  // U+00C5, whose last byte alone would be U+0085's
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.want) << "input: " << c.in;
  }
}

}  // namespace
}  // namespace common
