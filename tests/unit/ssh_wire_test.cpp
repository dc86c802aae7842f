/*
 * Tests reading and writing of SSH wire fields: common::WireReader takes them off the front of a
 * byte view, and putStr, putMpint and putU32 append them to a string. Numbers and length prefixes
 * are four bytes, high byte first. The reader is given hand-written bytes, whole and cut short;
 * the writers' output is compared with literal bytes and then read back.
 */
#include "common/ssh_wire.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using common::WireReader;
using namespace std::string_view_literals;

TEST(WireReader, ReadsFieldsInOrder) {
  // The sv suffix carries the full length; as a plain C string the input would end at its first
  // byte, a zero.
  const std::string_view in =
      "\x00\x00\x00\x07ssh-rsa"
      "\x00\x00\x00\x03\x00\x80\x01"  // mpint 0x8001 with its sign byte
      "\x00\x00\x00\x00"              // empty string
      "\xDE\xAD\xBE\xEF"
      "tail"sv;
  WireReader r(in);
  std::string_view type, magnitude, empty;
  uint32_t word = 0;
  ASSERT_TRUE(r.str(type));
  EXPECT_EQ(type, "ssh-rsa");
  ASSERT_TRUE(r.mpint(magnitude));
  EXPECT_EQ(magnitude, "\x80\x01"sv);
  ASSERT_TRUE(r.str(empty));
  EXPECT_EQ(empty, "");
  ASSERT_TRUE(r.u32(word));
  EXPECT_EQ(word, 0xDEADBEEFu);
  EXPECT_EQ(r.rest(), "tail");
  EXPECT_FALSE(r.atEnd());
}

// The top bit of an mpint's first byte is its sign, so a lone 80 is refused as negative. Leading
// zeros are dropped from the magnitude: 00 00 05 gives 05, and zero gives an empty view.
TEST(WireReader, MpintMagnitudes) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view magnitude;
  };
  const Case cases[] = {
      {"\x00\x00\x00\x00"sv, true, ""},                  // zero
      {"\x00\x00\x00\x01\x7F"sv, true, "\x7F"sv},
      {"\x00\x00\x00\x03\x00\x00\x05"sv, true, "\x05"sv},  // leading zeros dropped
      {"\x00\x00\x00\x01\x80"sv, false, ""},             // negative
      {"\x00\x00\x00\x02\xFF\x01"sv, false, ""},         // negative
      {"\x00\x00\x00\x02\x01"sv, false, ""},             // length past the end
  };
  for (const Case& c : cases) {
    WireReader r(c.in);
    std::string_view m = "unset";
    EXPECT_EQ(r.mpint(m), c.ok) << testing::PrintToString(std::string(c.in));
    if (c.ok) {
      EXPECT_EQ(m, c.magnitude);
      EXPECT_TRUE(r.atEnd());
    }
  }
}

// Every way to run short: each read fails, leaves its output alone and the reader where it was.
TEST(WireReader, ShortOrLyingInputFailsAndConsumesNothing) {
  struct Case {
    const char* what;
    std::string_view in;
  };
  // The length must be checked against the bytes left without overflow: FFFFFFFF plus 4 wraps to 3
  // in 32 bits, which would seem to fit these 10 bytes. The literals are split because a hex
  // escape would otherwise swallow the letters a to f after it.
  const Case cases[] = {
      {"empty", ""sv},
      {"length cut short", "\x00\x00\x01"sv},
      {"length one past the end", "\x00\x00\x00\x04"
                                  "abc"sv},
      {"length past the end", "\x00\x00\x01\x00"
                              "abcdef"sv},
      {"huge length", "\xFF\xFF\xFF\xFF"
                      "abcdef"sv},
      {"length just over 2^31", "\x80\x00\x00\x00"
                                "abcdef"sv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WireReader r(c.in);
    std::string_view s = "unset";
    EXPECT_FALSE(r.str(s));
    // The same reader is used again, so this also relies on str having left the position alone.
    EXPECT_FALSE(r.mpint(s));
    EXPECT_EQ(s, "unset");
    EXPECT_EQ(r.rest(), c.in);
    // u32 needs four bytes and no more, so it fails only for the rows of zero and three bytes; in
    // the others it would read the length itself.
    if (c.in.size() < 4) {
      uint32_t v = 7;
      EXPECT_FALSE(r.u32(v));
      EXPECT_EQ(v, 7u);
      EXPECT_EQ(r.rest(), c.in);
    }
  }
}

TEST(WireReader, AStringThatEndsExactlyAtTheEnd) {
  WireReader r("\x00\x00\x00\x03"
               "abc"sv);
  std::string_view s;
  ASSERT_TRUE(r.str(s));
  EXPECT_EQ(s, "abc");
  EXPECT_TRUE(r.atEnd());
  EXPECT_FALSE(r.str(s));
  EXPECT_EQ(s, "abc");
}

TEST(WireWriter, WhatIsWrittenReadsBack) {
  std::string out;
  common::putStr(out, "ssh-ed25519");
  // 80 00 has its top bit set, so it goes out as 00 80 00 with length 3, while 7F below needs no
  // extra byte.
  common::putMpint(out, "\x80\x00"sv);  // needs a sign byte
  common::putMpint(out, "\x7F"sv);
  common::putMpint(out, "");
  common::putU32(out, 0x01020304);
  EXPECT_EQ(out,
            "\x00\x00\x00\x0Bssh-ed25519"
            "\x00\x00\x00\x03\x00\x80\x00"
            "\x00\x00\x00\x01\x7F"
            "\x00\x00\x00\x00"
            "\x01\x02\x03\x04"sv);
  WireReader r(out);
  std::string_view s, a, b, c;
  uint32_t v = 0;
  // The && keeps the reads in field order and stops at the first that fails.
  ASSERT_TRUE(r.str(s) && r.mpint(a) && r.mpint(b) && r.mpint(c) && r.u32(v));
  EXPECT_EQ(s, "ssh-ed25519");
  EXPECT_EQ(a, "\x80\x00"sv);
  EXPECT_EQ(b, "\x7F");
  EXPECT_EQ(c, "");
  EXPECT_EQ(v, 0x01020304u);
  EXPECT_TRUE(r.atEnd());
}

}  // namespace
