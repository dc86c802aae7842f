// What expanding an entry costs, measured in bytes allocated: an entry that stands for too many
// targets is refused from its ranges' counts, before any target is made, and one that is taken
// allocates little more than the targets it gives.
#include <gtest/gtest.h>

#include "hostset/tests/allocation_counter.hpp"
#include "vornx/targets.hpp"

using testing_allocations::allocatedBytes;

namespace vornx {
namespace {

std::optional<uint16_t> noServices(const std::string&) {
  return std::nullopt;
}

std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The bytes the targets hold: the vector's and the strings' own where they do not fit inline.
size_t heldBytes(const std::vector<Target>& targets) {
  size_t n = targets.capacity() * sizeof(Target);
  for (const Target& t : targets) {
    for (const std::string* s : {&t.name, &t.host}) {
      if (s->capacity() > std::string().capacity()) n += s->capacity() + 1;
    }
  }
  return n;
}

TEST(ExpandCost, AnEntryOfTooManyTargetsIsRefusedFromItsCounts) {
  const std::string tooMany = "^ expands past the limit of 1000000 targets";
  struct Case {
    const char* what;
    std::string entry;
    size_t column;
  };
  const std::vector<Case> cases = {
      {"200 ranges of 999,999", "web" + repeated("[1-999999]", 200), 0},
      {"40 ranges of 999,999", "web" + repeated("[1-999999]", 40), 0},
      {"hosts times ports", "web[1-999999]:[1-999999]", 0},
      {"one range past the limit after many small ones", repeated("[1-9]", 6) + "[0-1000000]", 30},
      {"pieces of a range past the limit together", "h[1-600000,1-600000]", 1},
      {"a bare IPv6 address", "fe80::[1-9999]:[1-9999]", 0},
  };
  for (const Case& c : cases) {
    const size_t before = allocatedBytes;
    auto got = expandList(c.entry, "", kMaxTargets, noServices);
    const size_t used = allocatedBytes - before;
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error(), c.entry + "\n" + std::string(c.column, ' ') + tooMany) << c.what;
    // The parsed ranges and the message: some twenty times the entry today, never a target
    // (expanding each range first took 40 MB per range).
    EXPECT_LT(used, 64 * c.entry.size() + 4096) << c.what << ": " << used << " bytes";
  }
}

TEST(ExpandCost, TakenEntriesAllocateAboutWhatTheyGive) {
  struct Case {
    const char* what;
    std::string entry;
    size_t targets;
  };
  const std::vector<Case> cases = {
      {"a range then many one-value ranges", "h[1-20000]" + repeated("[7]", 40), 20000},
      {"two ranges and ports", "r[1-100]n[1-100]:[22-23]", 20000},
      {"a long name of a range", "h[1-20000]" + repeated("x", 200), 20000},
  };
  for (const Case& c : cases) {
    const size_t before = allocatedBytes;
    auto got = expandList(c.entry, "", kMaxTargets, noServices);
    const size_t used = allocatedBytes - before;
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
    ASSERT_EQ(got->size(), c.targets) << c.what;
    const size_t held = heldBytes(*got);
    EXPECT_LT(used, 3 * held) << c.what << ": " << used << " bytes for " << held << " held";
  }
}

}  // namespace
}  // namespace vornx
