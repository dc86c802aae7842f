/*
 * Checks folding and unfolding against hand-written pairs, then against each other. The table in
 * foldCases serves twice: for the exact folded text and, filtered to foldable addresses, as input
 * to a round trip that adds harder lists.
 */
#include "hostset/host_ranges.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace hostset {
namespace {

// Both ends are included; width 0 pads nothing, while width 3 turns 98 into 098 and leaves 100
// alone.
std::vector<std::string> seq(const std::string& pre, int from, int to, const std::string& post,
                             int width = 0) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) {
    std::string n = std::to_string(i);
    if (static_cast<int>(n.size()) < width) n.insert(0, static_cast<size_t>(width) - n.size(), '0');
    out.push_back(pre + n + post);
  }
  return out;
}

std::vector<std::string> cat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct FoldCase {
  const char* what;
  std::vector<std::string> hosts;
  std::string folded;
};

const std::vector<FoldCase>& foldCases() {
  static const std::vector<FoldCase> cases = {
      {"padded names", seq("web", 1, 50, ".example.com", 2), "web[01-50].example.com"},
      {"addresses with a port kept", seq("10.0.1.", 1, 40, ":2201"), "10.0.1.[1-40]:2201"},
      {"ports of one address", seq("127.0.0.1:", 2201, 2204, ""), "127.0.0.1:[2201-2204]"},
      {"IPv6 literal stays as it is", seq("[::1]:", 2201, 2203, ""), "[::1]:[2201-2203]"},
      {"gaps make several ranges", {"h1", "h2", "h3", "h5", "h7", "h8"}, "h[1-3,5,7-8]"},
      {"unpadded across a width", seq("n", 8, 11, ""), "n[8-11]"},
      {"padding runs past its width", seq("n", 98, 101, "", 3), "n[098-101]"},
      {"padded and unpadded apart", {"n01", "n1", "n02", "n2"}, "n[01-02,1-2]"},
      {"one host unchanged", {"db1.example.com"}, "db1.example.com"},
      {"no digits", {"beta", "alpha"}, "alpha,beta"},
      {"duplicates dropped", {"h2", "h1", "h2"}, "h[1-2]"},
      {"different shapes apart, natural order",
       {"web10", "db2", "web9", "db1", "web10.lan"},
       "db[1-2],web[9-10],web10.lan"},
      {"the varying field is found", {"r1n5", "r1n6", "r1n7", "r2n5"}, "r1n[5-7],r2n5"},
      {"unfoldable addresses listed as they are", {"a b", "h1", "h2", "x,y"}, "a b,h[1-2],x,y"},
      {"zero", {"h0", "h1", "h00"}, "h[0-1,00]"},
      {"controls quoted, never folded",
       {"h1", "h2\n==== 9 hosts, succeeded: h3", "[::1\n]:22", "h\xc2\x85"},
       "\"[::1\\n]:22\",h1,\"h2\\n==== 9 hosts, succeeded: h3\",\"h\\u0085\""},
  };
  return cases;
}

TEST(FoldHosts, FoldsAsOperatorsWrite) {
  for (const FoldCase& c : foldCases()) {
    EXPECT_EQ(foldHosts(c.hosts), c.folded) << c.what;
  }
}

// The round trip: every foldable list unfolds to exactly its hosts, and a folded text folds to
// itself again.
TEST(FoldHosts, UnfoldsExactly) {
  std::vector<std::vector<std::string>> lists;
  for (const FoldCase& c : foldCases()) {
    // A comma inside an address looks like the separator between items, and an unprintable address
    // is folded to its quoted form, so exact recovery is asked of foldable lists only.
    if (std::all_of(c.hosts.begin(), c.hosts.end(), [](auto& h) { return foldable(h); })) {
      lists.push_back(c.hosts);
    }
  }
  lists.push_back(cat({seq("web", 1, 9, ".a", 3), seq("web", 11, 12, ".a", 3), {"web1.a"}}));
  lists.push_back(cat({seq("10.0.", 0, 3, ".9:22"), seq("10.0.0.", 1, 300, ":22")}));
  lists.push_back({"[2001:db8::1]:22", "[2001:db8::2]:22", "host-7", "host-07", "host-007"});
  // x1000y to x1002y show no leading zero although made at width 4, so the padding is visible in
  // x0999y alone.
  lists.push_back(cat({seq("x", 999, 1002, "y", 4), seq("x", 0, 2, "y")}));
  // The first number has 23 digits, more than uint64_t can hold, so it must survive as text; the
  // other two are equal in value but not in spelling.
  lists.push_back({"n18446744073709551615123", "n1", "n000000000000000001"});
  for (const auto& hosts : lists) {
    const std::string folded = foldHosts(hosts);
    auto back = unfoldHosts(folded);
    ASSERT_TRUE(back.has_value()) << folded;
    EXPECT_EQ(std::set<std::string>(back->begin(), back->end()),
              std::set<std::string>(hosts.begin(), hosts.end()))
        << folded;
    // The sets above hide repeats; comparing sizes catches a host unfolded twice.
    EXPECT_EQ(back->size(), std::set<std::string>(hosts.begin(), hosts.end()).size()) << folded;
    EXPECT_EQ(foldHosts(*back), folded);
  }
}

TEST(FoldHosts, UnfoldsWrittenRanges) {
  struct Case {
    const char* folded;
    std::vector<std::string> hosts;
  };
  const std::vector<Case> cases = {
      {"web[08-10].x", {"web08.x", "web09.x", "web10.x"}},
      {"[::1]:[22-23],a", {"[::1]:22", "[::1]:23", "a"}},
      {"r[1-2]n[1-2]", {"r1n1", "r1n2", "r2n1", "r2n2"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto got = unfoldHosts(c.folded);
    ASSERT_TRUE(got.has_value()) << c.folded;
    // Compared as vectors, so order counts: r[1-2]n[1-2] must give r1n2 before r2n1.
    EXPECT_EQ(*got, c.hosts) << c.folded;
  }
}

TEST(FoldHosts, RefusesMalformedRanges) {
  // h[01-2] and h[1-02] disagree in width, h[1-1] is a range of one value, and h[0-99999999] fails
  // by size: it stands for 100,000,000 addresses, over the limit of a million.
  for (const char* bad :
       {"h[3-1]", "h[1-1]", "h[01-2]", "h[1-02]", "h[1--3]", "h[-3]", "h[1,]", "h[0-99999999]"}) {
    EXPECT_FALSE(unfoldHosts(bad).has_value()) << bad;
  }
}

TEST(FoldHosts, Foldable) {
  for (const char* yes : {"web1", "[::1]:22", "a.b-c_d@e:1", "h\xc3\xa9"}) {
    EXPECT_TRUE(foldable(yes)) << yes;
  }
  // Being outside ASCII does not decide it: U+00E9 is accepted above, while U+2028, a line
  // separator, is refused here.
  for (const char* no :
       {"", "a b", "a,b", "[1]", "h[1]", "a\tb", "[::1]]", "[::1\n]:22", "h\xe2\x80\xa8"}) {
    EXPECT_FALSE(foldable(no)) << no;
  }
}

}  // namespace
}  // namespace hostset
