// What folding costs on addresses built to make it slow: thousands of numbers in each address.
// Measured in bytes allocated, which no other work on the machine can disturb: a fold that
// rebuilds every address once per number allocates thousands of times its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "hostset/host_ranges.hpp"
#include "hostset/tests/allocation_counter.hpp"

using testing_allocations::allocatedBytes;

namespace hostset {
namespace {

// `count` addresses of `numbers` numbers joined by dots; when `alike`, all but the last number are
// the same, so they fold into one range; otherwise every number is random and none fold.
std::vector<std::string> numerous(size_t count, size_t numbers, bool alike) {
  std::mt19937 random(1);  // NOLINT(cert-msc51-cpp): the same addresses on every run
  std::vector<std::string> out;
  for (size_t a = 0; a < count; ++a) {
    std::string address;
    for (size_t i = 0; i + 1 < numbers; ++i) {
      address += std::to_string(alike ? i : random() % 1'000'000) + ".";
    }
    out.push_back(address + std::to_string(a));
  }
  return out;
}

TEST(FoldCost, FollowsTheInputOnAddressesOfThousandsOfNumbers) {
  struct Case {
    const char* what;
    size_t count, numbers;
    bool alike;
  };
  const std::vector<Case> cases = {
      {"ten alike but for the last number", 10, 3000, true},
      {"ten of random numbers", 10, 3000, false},
      {"two hundred alike", 200, 300, true},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> addresses = numerous(c.count, c.numbers, c.alike);
    size_t input = 0;
    for (const std::string& a : addresses) input += a.size();
    const size_t before = allocatedBytes;
    const std::string folded = foldHosts(addresses);
    const size_t used = allocatedBytes - before;
    // Some thirty times today; a fold that is quadratic again makes it thousands.
    EXPECT_LT(used, 100 * input) << c.what << ": " << used << " bytes for " << input;
    // Still the right answer: alike addresses fold into one range, random ones stay apart.
    auto back = unfoldHosts(folded);
    ASSERT_TRUE(back.has_value()) << c.what;
    EXPECT_EQ(back->size(), c.count) << c.what;
    EXPECT_EQ(static_cast<size_t>(std::count(folded.begin(), folded.end(), ',')),
              c.alike ? 0 : c.count - 1)
        << c.what;
  }
}

// A folded item stands for the product of its ranges: it is counted from them, and one of too
// many names is refused without making any (making each range's names first took gigabytes).
TEST(UnfoldCost, AnItemOfTooManyNamesIsRefusedFromItsCounts) {
  std::string manyRanges = "h";
  for (int i = 0; i < 200; ++i) manyRanges += "[1-999999]";
  for (const std::string& folded :
       {manyRanges, std::string("a,r[1-1000]n[1-1000]x[1-2]"), std::string("h[1-600000,1-600000]")}) {
    const size_t before = allocatedBytes;
    EXPECT_FALSE(unfoldHosts(folded).has_value()) << folded;
    const size_t used = allocatedBytes - before;
    EXPECT_LT(used, 64 * folded.size() + 4096) << folded << ": " << used << " bytes";
  }
  auto million = unfoldHosts("r[1-1000]n[1-1000]");
  ASSERT_TRUE(million.has_value());
  EXPECT_EQ(million->size(), 1'000'000u);
  EXPECT_EQ(million->back(), "r1000n1000");
}

}  // namespace
}  // namespace hostset
