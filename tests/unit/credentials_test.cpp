// Credentials: a typed password or the bytes of a key file, and what each hands to a host.
#include "core/credentials.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using vorn::Credentials;

TEST(Credentials, WhatEachKindHandsToAHost) {
  struct Case {
    const char* name;
    Credentials (*make)();
    bool isPassword;
    std::string password;
    std::string key;
  };
  const Case cases[] = {
      {"nothing yet", [] { return Credentials(); }, false, "", ""},
      {"typed password", [] { return Credentials::typedPassword("s3cret"); }, true, "s3cret", ""},
      // An empty typed password is still a password: no key file was read for it.
      {"empty typed password", [] { return Credentials::typedPassword(""); }, true, "", ""},
      {"key bytes", [] { return Credentials::keyBytes(std::string("K\0\xff", 3)); }, false, "",
       std::string("K\0\xff", 3)},
      {"empty key file", [] { return Credentials::keyBytes(""); }, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Credentials cred = c.make();
    EXPECT_EQ(cred.isPassword(), c.isPassword);
    EXPECT_EQ(cred.password(), c.password);
    ASSERT_NE(cred.privateKey(), nullptr);
    EXPECT_EQ(*cred.privateKey(), c.key);
  }
}

TEST(Credentials, MovingKeepsTheKindAndTheBytes) {
  Credentials from = Credentials::typedPassword("a much longer password than any short string");
  Credentials to = Credentials::keyBytes("KEY");
  const auto key = to.privateKey();
  to = std::move(from);
  EXPECT_TRUE(to.isPassword());
  EXPECT_EQ(to.password(), "a much longer password than any short string");
  EXPECT_EQ(*to.privateKey(), "");
  // Hosts that already share the key keep it.
  EXPECT_EQ(*key, "KEY");

  Credentials moved(std::move(to));
  EXPECT_EQ(moved.password(), "a much longer password than any short string");
}

}  // namespace
