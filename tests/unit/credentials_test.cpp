// Credentials: a typed password or the bytes of a key file, and what each hands to a host.
#include "vorn/credentials.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using vorn::credentials;

TEST(Credentials, WhatEachKindHandsToAHost) {
  struct Case {
    const char* name;
    credentials (*make)();
    bool isPassword;
    std::string password;
    std::string key;
  };
  const Case cases[] = {
      {"nothing yet", [] { return credentials(); }, false, "", ""},
      {"typed password", [] { return credentials::typedPassword("s3cret"); }, true, "s3cret", ""},
      // An empty typed password is still a password: no key file was read for it.
      {"empty typed password", [] { return credentials::typedPassword(""); }, true, "", ""},
      {"key bytes", [] { return credentials::keyBytes(std::string("K\0\xff", 3)); }, false, "",
       std::string("K\0\xff", 3)},
      {"empty key file", [] { return credentials::keyBytes(""); }, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const credentials cred = c.make();
    EXPECT_EQ(cred.isPassword(), c.isPassword);
    EXPECT_EQ(cred.password(), c.password);
    ASSERT_NE(cred.privateKey(), nullptr);
    EXPECT_EQ(*cred.privateKey(), c.key);
  }
}

TEST(Credentials, MovingKeepsTheKindAndTheBytes) {
  credentials from = credentials::typedPassword("a much longer password than any short string");
  credentials to = credentials::keyBytes("KEY");
  const auto key = to.privateKey();
  to = std::move(from);
  EXPECT_TRUE(to.isPassword());
  EXPECT_EQ(to.password(), "a much longer password than any short string");
  EXPECT_EQ(*to.privateKey(), "");
  // Hosts that already share the key keep it.
  EXPECT_EQ(*key, "KEY");

  credentials moved(std::move(to));
  EXPECT_EQ(moved.password(), "a much longer password than any short string");
}

}  // namespace
