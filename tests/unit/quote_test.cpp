// The double-quoted literal (%q) and the printable code points it writes as they are.
#include "common/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

TEST(quote, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a b", R"("a b")"},
      {"two words", R"("two words")"},
      // only the double quote and the backslash are escaped among printable ASCII
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"'$HOME `id` ;|&*?", R"("'$HOME `id` ;|&*?")"},
      {" !#%()+,-./:<=>@[]^_{}~", R"(" !#%()+,-./:<=>@[]^_{}~")"},
      // named control escapes
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"line1\nline2", R"("line1\nline2")"},
      // other C0 controls and DEL as \x
      {std::string("\0", 1), R"("\x00")"},
      {"\x01", R"("\x01")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x1f", R"("\x1f")"},
      {"\x7f", R"("\x7f")"},
      // printable non-ASCII stays as it is
      {"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},                          // é
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},  // 日本
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},                          // €
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // U+1F600
      {"e\xcc\x81", "\"e\xcc\x81\""},                                // combining acute
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                          // U+FFFD itself
      {"\xef\xb8\x8f", "\"\xef\xb8\x8f\""},                          // variation selector 16
      // non-printable code points as \u or \U, lower-case hex
      {"\xc2\x80", R"("\u0080")"},  // C1 control
      {"\xc2\x85", R"("\u0085")"},  // next line
      {"\xc2\x9f", R"("\u009f")"},
      {"\xc2\xa0", R"("\u00a0")"},      // no-break space
      {"\xc2\xad", R"("\u00ad")"},      // soft hyphen
      {"\xe2\x80\x8b", R"("\u200b")"},  // zero width space
      {"\xe2\x80\x8f", R"("\u200f")"},  // right-to-left mark
      {"\xe2\x80\xa8", R"("\u2028")"},  // line separator
      {"\xe2\x80\xa9", R"("\u2029")"},  // paragraph separator
      {"\xe2\x80\xae", R"("\u202e")"},  // right-to-left override
      {"\xe2\x81\xa0", R"("\u2060")"},  // word joiner
      {"\xe3\x80\x80", R"("\u3000")"},  // ideographic space
      {"\xee\x80\x80", R"("\ue000")"},  // private use
      {"\xef\xb7\x90", R"("\ufdd0")"},  // noncharacter
      {"\xef\xbb\xbf", R"("\ufeff")"},  // byte order mark
      {"\xef\xbf\xbe", R"("\ufffe")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\xf0\x9f\xbf\xbf", R"("\U0001ffff")"},  // plane 1 noncharacter
      {"\xf0\x91\x82\xbd", R"("\U000110bd")"},  // Kaithi number sign
      {"\xf1\x80\x80\x80", R"("\U00040000")"},  // unassigned plane 4
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xf4\x8f\xbf\xbd", R"("\U0010fffd")"},  // private use, plane 16
      // bytes that are not valid UTF-8 as \x, one byte at a time
      {"\xff", R"("\xff")"},
      {"\x80", R"("\x80")"},
      {"a\xfe"
       "b",
       R"("a\xfeb")"},
      {"\xc3", R"("\xc3")"},          // truncated at the end
      {"\xc3(", R"("\xc3(")"},        // bad continuation
      {"\xe2\x82", R"("\xe2\x82")"},  // truncated three-byte form
      {"\xe2\x82"
       "A",
       R"("\xe2\x82A")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},  // overlong
      {"\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
      // a valid sequence right after an invalid byte is kept whole
      {"\xff\xc3\xa9", "\"\\xff\xc3\xa9\""},
      {"\x80\xe2\x80\xa8", R"("\x80\u2028")"},
      // mixtures
      {"x \"y\"\n", R"("x \"y\"\n")"},
      {"tab\there\\", R"("tab\there\\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

TEST(isPrintableRune, Table) {
  struct Case {
    char32_t r;
    bool printable;
  };
  const std::vector<Case> cases = {
      {0x00, false},    {0x09, false},     {0x1F, false},     {0x20, true},    {0x7E, true},
      {0x7F, false},    {0x80, false},     {0x9F, false},     {0xA0, false},   {0xA1, true},
      {0xAC, true},     {0xAD, false},     {0xAE, true},      {0xE9, true},    {0x0301, true},
      {0x05D0, true},   {0x0600, false},   {0x0605, false},   {0x0606, true},  {0x061C, false},
      {0x06DD, false},  {0x070F, false},   {0x1680, false},   {0x180E, false}, {0x1FFF, true},
      {0x2000, false},  {0x200A, false},   {0x200F, false},   {0x2010, true},  {0x2027, true},
      {0x2028, false},  {0x202F, false},   {0x2030, true},    {0x205E, true},  {0x205F, false},
      {0x206F, false},  {0x2070, true},    {0x3000, false},   {0x3001, true},  {0xD7FF, true},
      {0xD800, false},  {0xDFFF, false},   {0xE000, false},   {0xF8FF, false}, {0xF900, true},
      {0xFDCF, true},   {0xFDD0, false},   {0xFDEF, false},   {0xFDF0, true},  {0xFE0F, true},
      {0xFEFF, false},  {0xFFEF, true},    {0xFFF0, false},   {0xFFFB, false}, {0xFFFC, true},
      {0xFFFD, true},   {0xFFFE, false},   {0xFFFF, false},   {0x10000, true}, {0x110BD, false},
      {0x1F600, true},  {0x1FFFE, false},  {0x20000, true},   {0x3FFFD, true}, {0x40000, false},
      {0xDFFFF, false}, {0xE0001, false},  {0xE0100, true},   {0xE01EF, true}, {0xE01F0, false},
      {0xF0000, false}, {0x10FFFD, false}, {0x110000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.r));
    EXPECT_EQ(isPrintableRune(c.r), c.printable);
  }
}

}  // namespace
}  // namespace common
