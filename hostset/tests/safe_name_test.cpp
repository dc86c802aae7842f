/*
 * Pins the exact file name of each sample address, then checks across the whole table that no two
 * addresses share one.
 */
#include "hostset/safe_name.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace hostset {
namespace {

TEST(SafeName, StaysInsideAndIsUnique) {
  struct Case {
    const char* address;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"web01.example.com", "web01.example.com"},
      {"10.0.0.1:2201", "10.0.0.1:2201"},
      {"[::1]:22", "%5B::1%5D:22"},
      {"a/b", "a%2Fb"},
      {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
      {"..", "%2E."},
      {".", "%2E"},
      {".hidden", "%2Ehidden"},
      {"a b", "a%20b"},
      {"a%2Fb", "a%252Fb"},
      {"x~2", "x%7E2"},
      {"h\xc3\xa9", "h%C3%A9"},
      {"", "%"},
      {"index", "index"},
      {"%index", "%25index"},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    EXPECT_EQ(safeName(c.address), c.name) << c.address;
    EXPECT_EQ(safeName(c.address).find('/'), std::string::npos);
    names.insert(safeName(c.address));
  }
  // The addresses in the table all differ, so a smaller set means a collision. a/b and a%2Fb are
  // the telling pair: they must become a%2Fb and a%252Fb.
  EXPECT_EQ(names.size(), cases.size());
}

}  // namespace
}  // namespace hostset
