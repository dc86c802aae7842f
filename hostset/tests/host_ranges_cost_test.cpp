// What folding costs on addresses built to make it slow: thousands of numbers in each address.
// Measured in bytes allocated, which no other work on the machine can disturb: a fold that
// rebuilds every address once per number allocates thousands of times its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "hostset/host_ranges.hpp"

namespace {
std::atomic<size_t> allocatedBytes{0};
}  // namespace

// Every allocation of this test program is counted (new[] and nothrow new come here too).
void* operator new(std::size_t n) {
  allocatedBytes += n;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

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

}  // namespace
}  // namespace hostset
