/*
 * Checks how written host lists become targets, from the text of one list up to the final choice
 * made of lists, groups and exclusions. Lists go through expandList, either directly or from an
 * "@" file by way of targetsOf; groupTargets takes its entries from the sections of a hosts text,
 * and chooseTargets joins these sources, drops repeats and removes what is excluded. A target
 * budget and a service lookup are passed along, and the fixed lookup here keeps port names
 * independent of the machine. Faults are compared as whole messages in most tests, caret line
 * included, so a change of wording or spacing shows up here.
 */
#include "vornx/targets.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "hostset/host_ranges.hpp"
#include "temp_dir.hpp"

namespace vornx {
namespace {

namespace fs = std::filesystem;
using Targets = std::vector<Target>;

// The services database of the machine running the tests is not ours to rely on.
std::optional<uint16_t> services(const std::string& name) {
  // Two names are enough for the cases below; any other yields nullopt, which is how "web1:nosuch"
  // comes to be an unknown port.
  if (name == "ssh") return 22;
  if (name == "https") return 443;
  return std::nullopt;
}

// A list that fails to expand is reported here and gives no targets, so the caller's comparison
// still runs and fails on its own terms instead of reading a value that is not there.
Targets expand(std::string_view list) {
  auto got = expandList(list, "", kMaxTargets, services);
  EXPECT_TRUE(got.ok()) << list << ": " << (got.ok() ? "" : got.error());
  return got.ok() ? *got : Targets{};
}

// Keeps order and repeats. A name is the entry as written, port included, so "web1:0022" stays
// that way although its port is 22.
std::vector<std::string> names(const Targets& targets) {
  std::vector<std::string> out;
  for (const Target& t : targets) out.push_back(t.name);
  return out;
}

// Each wanted target is its name as written, the host to connect to without port or brackets, and
// the port, 22 when the entry gives none.
struct ListCase {
  const char* list;
  Targets want;
};

// Shared by two tests: one compares the targets exactly, the other folds their names and expands
// them again, so a case added here must hold for both.
const std::vector<ListCase>& listCases() {
  // Zero padding follows the written bounds: [08-10] gives 08, 09, 10 while [8-10] gives 8, 9, 10.
  // With several ranges the last one varies fastest, so r[1-2]n[1-3] runs through n1 to n3 before
  // r2 begins. Brackets around an IPv6 address are told apart from a range, and a port may be a
  // range too.
  static const std::vector<ListCase> cases = {
      {"web[01-03]", {{"web01", "web01", 22}, {"web02", "web02", 22}, {"web03", "web03", 22}}},
      {"web[8-10]", {{"web8", "web8", 22}, {"web9", "web9", 22}, {"web10", "web10", 22}}},
      {"web[08-10]", {{"web08", "web08", 22}, {"web09", "web09", 22}, {"web10", "web10", 22}}},
      {"web[5-5]", {{"web5", "web5", 22}}},
      {"10.0.1.[1-2,20]:2222",
       {{"10.0.1.1:2222", "10.0.1.1", 2222},
        {"10.0.1.2:2222", "10.0.1.2", 2222},
        {"10.0.1.20:2222", "10.0.1.20", 2222}}},
      {"db1,db2", {{"db1", "db1", 22}, {"db2", "db2", 22}}},
      {" db1 ,\tdb2 ", {{"db1", "db1", 22}, {"db2", "db2", 22}}},
      {"r[1-2]n[1-3]",
       {{"r1n1", "r1n1", 22},
        {"r1n2", "r1n2", 22},
        {"r1n3", "r1n3", 22},
        {"r2n1", "r2n1", 22},
        {"r2n2", "r2n2", 22},
        {"r2n3", "r2n3", 22}}},
      {"h[1-2]:[80-81]",
       {{"h1:80", "h1", 80}, {"h1:81", "h1", 81}, {"h2:80", "h2", 80}, {"h2:81", "h2", 81}}},
      {"[1-2].example", {{"1.example", "1.example", 22}, {"2.example", "2.example", 22}}},
      {"[::1]:2222", {{"[::1]:2222", "::1", 2222}}},
      {"[::1]", {{"[::1]", "::1", 22}}},
      {"::1", {{"::1", "::1", 22}}},
      {"fe80::1%eth0", {{"fe80::1%eth0", "fe80::1%eth0", 22}}},
      {"fe[80-81]::1", {{"fe80::1", "fe80::1", 22}, {"fe81::1", "fe81::1", 22}}},
      {"[::1]:[2201-2202]", {{"[::1]:2201", "::1", 2201}, {"[::1]:2202", "::1", 2202}}},
      {"web1:ssh,web2:https", {{"web1:ssh", "web1", 22}, {"web2:https", "web2", 443}}},
      {"web1:0022", {{"web1:0022", "web1", 22}}},
      {"web1:0000065535", {{"web1:0000065535", "web1", 65535}}},
      {"b\xc3\xa9ta[1-2]",
       {{"b\xc3\xa9ta1", "b\xc3\xa9ta1", 22}, {"b\xc3\xa9ta2", "b\xc3\xa9ta2", 22}}},
      // Expanded as written: order and repeats are chooseTargets' business.
      {"b,a,b", {{"b", "b", 22}, {"a", "a", 22}, {"b", "b", 22}}},
  };
  return cases;
}

TEST(ExpandList, ExpandsAsOperatorsWrite) {
  for (const ListCase& c : listCases()) EXPECT_EQ(expand(c.list), c.want) << c.list;
}

// Folding what a list expands to gives ranges that expand to the same names.
TEST(ExpandList, FoldedNamesExpandAgain) {
  for (const ListCase& c : listCases()) {
    std::vector<std::string> expanded = names(expand(c.list));
    // Folding may reorder names and merge repeats, so the two sides are compared sorted, and the
    // expected side without repeats. The refolded side keeps its repeats on purpose: "b,a,b" must
    // come back as a and b once each, and a fold that named b twice would fail.
    const std::string folded = hostset::foldHosts(expanded);
    std::vector<std::string> again = names(expand(folded));
    std::sort(expanded.begin(), expanded.end());
    expanded.erase(std::unique(expanded.begin(), expanded.end()), expanded.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, expanded) << c.list << " folded to " << folded;
  }
}

TEST(ExpandList, LargeRangesFoldBackToThemselves) {
  // These lists are already in the form foldHosts writes, so the text itself must survive the
  // round trip: padding, the suffix after the range, the port, and a plain "n1" where there is
  // just one value.
  for (const char* list : {"web[001-500].example.com", "10.0.3.[1-250]:2222", "r[1-2]n1"}) {
    const Targets targets = expand(list);
    EXPECT_EQ(hostset::foldHosts(names(targets)), list);
  }
}

struct FaultCase {
  const char* list;
  // Characters, not bytes: in "héllo,w[1-x]" the 'x' is at 10, though the two-byte letter puts it
  // at byte 11.
  size_t column;  // of the caret, in characters
  std::string what;
};

TEST(ExpandList, FaultsPointAtTheCharacter) {
  const std::string tooMany = "expands past the limit of 1000000 targets";
  const std::string inRange = " in a range (numbers, '-' and ',')";
  const std::string colons = "too many ':' (an IPv6 address with a port is written [::1]:2222)";
  // When one range alone passes the limit the caret is on its '['; when just the product does, as
  // 1000 x 1001 = 1001000, it is at the start of the entry. The port 18446744073709551638 is 2^64
  // + 22, so arithmetic that wrapped at 64 bits would take it for the valid port 22.
  const std::vector<FaultCase> cases = {
      {"web[01-40", 3, "unclosed '['"},
      {"web[1-2[3]", 3, "unclosed '['"},
      {"web1:[1-2", 5, "unclosed '['"},
      {"web]1", 3, "unmatched ']'"},
      {"web[9-1]", 4, "range 9-1 runs backwards"},
      {"a,web[10-09]", 6, "range 10-09 runs backwards"},
      {"web[]", 3, "empty range '[]'"},
      {"web[a-b]", 4, "unexpected 'a'" + inRange},
      {"h[1:2]", 3, "unexpected ':'" + inRange},
      {"web[1-]", 6, "missing number after '-'"},
      {"web[-1]", 4, "missing number before '-'"},
      {"web[1,]", 6, "missing number in range"},
      {"web[1-2-3]", 7, "a range has one '-'"},
      {"web[1234567890123456789]", 4, "number too long"},
      {"web[1-010]", 4, "bounds 1 and 010 are zero-padded differently"},
      {"web[01-0100]", 4, "bounds 01 and 0100 are zero-padded differently"},
      {"a,,b", 2, "empty host name"},
      {"a,", 2, "empty host name"},
      {"a, ,b", 2, "empty host name"},
      {"", 0, "empty host name"},
      {":22", 0, "empty host name"},
      {"web1:", 5, "missing port after ':'"},
      {"[::1]:", 6, "missing port after ':'"},
      {"web1:70000", 5, "port 70000 out of range (1-65535)"},
      {"web1:0", 5, "port 0 out of range (1-65535)"},
      {"web1:000", 5, "port 000 out of range (1-65535)"},
      {"web1:18446744073709551638", 5, "port 18446744073709551638 out of range (1-65535)"},
      {"web1:[65535-65536]", 5, "port 65536 out of range (1-65535)"},
      {"web1:nosuch", 5, "unknown port 'nosuch'"},
      {"web1:22:33", 7, colons},
      {"a:b:c", 3, colons},
      {"[::1]x", 5, "expected ':' and a port after ']'"},
      {"[::g]:22", 1, "not an IPv6 address"},
      {"[fe80::1%]:22", 1, "not an IPv6 address"},
      {"[fe80::1%,x]", 1, "not an IPv6 address"},
      {"[fe80::1%e\x01]", 1, "not an IPv6 address"},
      {"web 1", 3, "unexpected white space in a host name"},
      {"web\x01", 3, "unexpected control character in a host name"},
      {"h\xc3\xa9llo,w[1-x]", 10, "unexpected 'x'" + inRange},
      {"ok,web[1-1000001]", 6, tooMany},
      {"r[1-1000]n[1-1001]", 0, tooMany},
      {"web[1-999999999999999999]", 3, tooMany},
  };
  for (const FaultCase& c : cases) {
    auto got = expandList(c.list, "", kMaxTargets, services);
    ASSERT_FALSE(got.ok()) << c.list;
    // The message is the list, a line break, one space for each character before the fault, then
    // the caret and the text: "a,,b" gives two spaces and "^ empty host name".
    EXPECT_EQ(got.error(), std::string(c.list) + "\n" + std::string(c.column, ' ') + "^ " + c.what)
        << c.list;
  }
}

TEST(ExpandList, CaretKeepsTabsAndFollowsThePrefix) {
  auto got = expandList("\tq,,", "-w ", kMaxTargets, services);
  ASSERT_FALSE(got.ok());
  // The three characters of "-w " become three spaces and the tab is copied as a tab, so the caret
  // lines up whatever the tab width. Two more spaces stand for 'q' and the first comma, which puts
  // the caret under the second comma.
  EXPECT_EQ(got.error(), "-w \tq,,\n   \t  ^ empty host name");
}

// The bound counts every target the caller already holds.
TEST(ExpandList, BudgetIsTheCallersRemainder) {
  // A budget equal to the count is enough: ten targets fit in 10, and the loop below shows that 9
  // is too few. Ports from a range count as targets as well, so h:[1-5] needs 5.
  EXPECT_TRUE(expandList("web[1-10]", "", 10, services).ok());
  EXPECT_TRUE(expandList("a,b", "", 2, services).ok());
  for (const auto& [list, budget] : std::vector<std::pair<std::string, size_t>>{
           {"web[1-10]", 9}, {"a,b", 1}, {"h:[1-5]", 4}, {"a", 0}}) {
    auto got = expandList(list, "", budget, services);
    ASSERT_FALSE(got.ok()) << list;
    EXPECT_NE(got.error().find("expands past the limit"), std::string::npos) << got.error();
  }
}

// Each test gets a fresh fixture, and so its own directory, which is removed when the test ends.
class TargetFiles : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    return dir_.write(name, text);
  }

  testing::TempDir dir_;
  // Declared after dir_ because members are initialised in that order and this one is bound by
  // calling dir_.path().
  const fs::path& root_ = dir_.path();
};

TEST_F(TargetFiles, AtFileReadsOneEntryPerLine) {
  // Comment lines and the empty line yield nothing, the '\r' of a CRLF ending is trimmed with the
  // blanks around db1:2222, and a line may itself be a comma-separated list.
  const std::string path =
      write("list", "# fleet\nweb[01-02]\n\n  db1:2222  \r\n#db9\n[::1]:2201,h3\n");
  auto got = targetsOf("@" + path, kMaxTargets, services);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(names(*got),
            (std::vector<std::string>{"web01", "web02", "db1:2222", "[::1]:2201", "h3"}));
}

// A byte-order mark that an editor put at the start of the file is no part of the first entry.
TEST_F(TargetFiles, AtFileSkipsALeadingByteOrderMark) {
  // The second text has the mark before a '#': unless it is removed first, that line would not
  // start with '#' and would be read as an entry.
  for (const std::string text : {"\xef\xbb\xbfweb1\r\nweb2\n", "\xef\xbb\xbf# fleet\nweb1,web2\n"}) {
    auto got = targetsOf("@" + write("list", text), kMaxTargets, services);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(names(*got), (std::vector<std::string>{"web1", "web2"}));
  }
  // Only there: elsewhere it is a character of the entry.
  auto got = targetsOf("@" + write("list", "web1\n\xef\xbb\xbfweb2\n"), kMaxTargets, services);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(names(*got), (std::vector<std::string>{"web1", "\xef\xbb\xbfweb2"}));
}

TEST_F(TargetFiles, AtFileFaultsNameFileAndLine) {
  const std::string path = write("list", "web1\n# note\nweb[1-\n");
  auto got = targetsOf("@" + path, kMaxTargets, services);
  ASSERT_FALSE(got.ok());
  const std::string prefix = path + ":3: ";
  EXPECT_EQ(got.error(),
            prefix + "web[1-\n" + std::string(prefix.size() + 3, ' ') + "^ unclosed '['");
}

TEST_F(TargetFiles, AtFileMissingOrTooManyTargets) {
  auto missing = targetsOf("@" + (root_ / "none").string(), kMaxTargets, services);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "open " + (root_ / "none").string() + ": no such file or directory");
  // With a budget of 2 the third entry is the one refused. The message still names the overall
  // limit, since the budget is what remains of it. The 4 added to the path's length below is for
  // ":3: ".
  const std::string path = write("list", "a\nb\nc\n");
  auto over = targetsOf("@" + path, 2, services);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), path + ":3: c\n" + std::string(path.size() + 4, ' ') +
                              "^ expands past the limit of 1000000 targets");
}

TEST(GroupsOf, SplitsChecksAndDropsRepeats) {
  // White space around a group name is dropped; inside it, as in "we b", it makes the name
  // invalid.
  auto ok = groupsOf({"web,db", " web ", "app"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<std::string>{"web", "db", "app"}));
  for (const auto& [argument, error] : std::vector<std::pair<std::string, std::string>>{
           {"web,d-b", "group 'd-b' is invalid"}, {"we b", "group 'we b' is invalid"}}) {
    auto bad = groupsOf({argument});
    ASSERT_FALSE(bad.ok()) << argument;
    EXPECT_EQ(bad.error(), error);
  }
}

TEST(GroupTargets, EntriesOfTheGroupsInFileOrder) {
  // Section web occurs twice and both parts are used. The result follows the file, not the order
  // in which the groups are asked for: web01 comes before db1 although db is named first.
  const std::string hosts = "[web]\nweb[01-02]\n[db]\ndb1:2222\n[app]\napp1\n[web]\nweb9\n";
  auto got = groupTargets(hosts, "hosts", {"db", "web"}, kMaxTargets, services);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(names(*got), (std::vector<std::string>{"web01", "web02", "db1:2222", "web9"}));
  auto bad = groupTargets("[web]\nweb[2-1]\n", "/etc/hosts.vorn", {"web"}, kMaxTargets, services);
  // The label given for the text opens the message. "/etc/hosts.vorn: " is 17 characters and
  // "web[" another 4, hence 21 spaces before the caret.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "/etc/hosts.vorn: web[2-1]\n" + std::string(21, ' ') + "^ range 2-1 runs backwards");
}

TEST_F(TargetFiles, ChooseTargetsKeepsOrderDropsRepeatsAndExcluded) {
  const std::string hostsFile = write("hosts", "[db]\ndb[1-3]\nweb02\n");
  struct Case {
    const char* what;
    // Its parts are, in order, the lists, the groups, the exclusions and the path of the hosts
    // file.
    TargetChoice choice;
    std::vector<std::string> want;
  };
  // Targets are the same when host and port agree, however they are written: web02:22 repeats
  // web02, and the earlier name stays. For the same reason excluding web02 leaves web02:2222 in
  // place, and h1:ssh removes h1. Excluding everything is a success with no targets, not an error.
  const std::vector<Case> cases = {
      {"order kept, first wins",
       {{"web[01-03]", "web02:22,a"}, {}, {}, ""},
       {"web01", "web02", "web03", "a"}},
      {"exclusion by host and port",
       {{"web[01-03],web02:2222"}, {}, {"web02"}, ""},
       {"web01", "web03", "web02:2222"}},
      {"exclusion with a port as written",
       {{"h[1-3]:2222,h1"}, {}, {"h[1-2]:2222"}, ""},
       {"h3:2222", "h1"}},
      {"exclusion by service name", {{"h1,h2:2222"}, {}, {"h1:ssh"}, ""}, {"h2:2222"}},
      {"groups after lists", {{"a"}, {"db"}, {"db2"}, hostsFile}, {"a", "db1", "db3", "web02"}},
      {"everything excluded", {{"a"}, {}, {"a"}, ""}, {}},
  };
  for (const Case& c : cases) {
    auto got = chooseTargets(c.choice, services);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
    EXPECT_EQ(names(*got), c.want) << c.what;
  }
}

TEST_F(TargetFiles, ChooseTargetsFaults) {
  const std::string hostsFile = write("hosts", "[db]\ndb1\n");
  struct Case {
    const char* what;
    TargetChoice choice;
    std::string error;
  };
  // The last case shares one limit between two lists: 600000 + 400001 is one too many, and the
  // second list is blamed because the first left room for 400000.
  const std::vector<Case> cases = {
      {"groups without a hosts file",
       {{}, {"db"}, {}, ""},
       "groups need a hosts file: set 'hosts' in the defaults file"},
      {"a bad group name", {{}, {"d_b"}, {}, hostsFile}, "group 'd_b' is invalid"},
      {"a bad exclusion", {{"a"}, {}, {"a["}, ""}, "a[\n ^ unclosed '['"},
      {"the bound counts every list",
       {{"a[1-600000]", "b[1-400001]"}, {}, {}, ""},
       "b[1-400001]\n ^ expands past the limit of 1000000 targets"},
  };
  for (const Case& c : cases) {
    auto got = chooseTargets(c.choice, services);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace vornx
