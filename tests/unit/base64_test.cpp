#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using common::base64Decode;
using common::base64Encode;

// RFC 4648 section 10 vectors, both ways.
TEST(Base64, RfcVectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                        {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    std::string out;
    base64Encode(c.plain, out);
    EXPECT_EQ(out, c.encoded) << c.plain;
    EXPECT_EQ(base64Decode(c.encoded), std::optional<std::string>(c.plain)) << c.encoded;
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(i));
  for (size_t len = 0; len <= all.size(); len++) {
    std::string data = all.substr(256 - len);
    std::string text;
    base64Encode(data, text, 64);
    EXPECT_EQ(base64Decode(text), std::optional<std::string>(data)) << len;
  }
}

TEST(Base64, EncodeAppendsAndBreaksLines) {
  struct Case {
    std::string data;
    size_t lineLength;
    std::string expected;
  };
  const Case cases[] = {
      {"foobar", 0, "head:Zm9vYmFy"},
      {"foobar", 4, "head:Zm9v\nYmFy"},      // no line feed after the last, full line
      {"foobar", 3, "head:Zm9\nvYm\nFy"},
      {"foob", 4, "head:Zm9v\nYg=="},        // padding counts as output
      {"foobar", 100, "head:Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    std::string out = "head:";
    base64Encode(c.data, out, c.lineLength);
    EXPECT_EQ(out, c.expected) << c.data << " / " << c.lineLength;
  }
}

TEST(Base64, DecodeSkipsWhitespaceAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Zm9v\r\nYmFy\n", "foobar"},
      {" Zm 9v\tYg = =", "foob"},
      {"\n\n", ""},
      {"Zm9", std::nullopt},          // not a multiple of 4
      {"Zm9vY", std::nullopt},        // one sextet left over
      {"Zg=", std::nullopt},          // padding short
      {"Zg===", std::nullopt},        // padding long
      {"Z===", std::nullopt},         // one sextet cannot make a byte
      {"====", std::nullopt},
      {"Zg==Zm9v", std::nullopt},     // data after padding
      {"Zm9v!mFy", std::nullopt},     // not in the alphabet
      {"Zm9v-_Fy", std::nullopt},     // the URL alphabet is another encoding
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64Decode(c.text), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(base64Decode(std::string_view("Zm9v\0", 5)), std::nullopt) << "NUL byte";
}

}  // namespace
