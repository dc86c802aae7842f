#include "common/hosts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Hosts = std::vector<std::string>;

TEST(SplitHostsString, Table) {
  struct Case {
    std::string name;
    std::string s;
    std::string sep;
    Hosts want;
  };
  const Case cases[] = {
      {"empty text", "", "\n", {}},
      {"one line without newline", "h1", "\n", {"h1"}},
      {"lines", "h1\nh2\nh3\n", "\n", {"h1", "h2", "h3"}},
      {"crlf", "h1\r\nh2\r\n", "\n", {"h1", "h2"}},
      {"blank lines", "\n\n h1 \n\t\n\nh2", "\n", {"h1", "h2"}},
      {"indentation", "  \th1\t  \n    h2:2022", "\n", {"h1", "h2:2022"}},
      {"spaces inside a line", "h1 h2\n", "\n", {"h1 h2"}},
      {"comments", "# h1\n  #h1\nh2 # primary\n#", "\n", {"h2 # primary"}},
      {"only comments", "# a\n\n  # b\n", "\n", {}},
      {"sections are plain entries", "[web]\nh1\n[db]\nh2\n", "\n", {"[web]", "h1", "[db]", "h2"}},
      {"unicode white space", "\u00A0h1\u3000\n\u3000h2\u00A0\r\n", "\n", {"h1", "h2"}},
      {"host string", "h1  h2 ", " ", {"h1", "h2"}},
      {"host string leading spaces", "   h1", " ", {"h1"}},
      {"host string comma", "h1,h2", " ", {"h1,h2"}},
      {"host string comment", "#h3 h4", " ", {"h4"}},
      {"host string tab stays inside", "h1\th2 h3", " ", {"h1\th2", "h3"}},
      {"host string newline stays inside", "h1\nh2", " ", {"h1\nh2"}},
      {"host string ports", "10.0.0.1:2022 10.0.0.2", " ", {"10.0.0.1:2022", "10.0.0.2"}},
      {"host string no-break space is not a separator", "h1\u00A0h2", " ", {"h1\u00A0h2"}},
      {"duplicates are kept", "h1 h1", " ", {"h1", "h1"}},
      {"separator of several bytes", "h1, h2,,h3, ", ", ", {"h1", "h2,,h3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::SplitHostsString(c.s, c.sep), c.want) << c.name;
  }
}

TEST(SplitHostsString, CrlfGivesSameEntriesAsLf) {
  const std::string lf = "h1\n  [web]\nh2 # x\n# c\n\nh3\n";
  std::string crlf;
  for (char ch : lf) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  EXPECT_EQ(common::SplitHostsString(crlf, "\n"), common::SplitHostsString(lf, "\n"));
  EXPECT_EQ(common::SplitHostsForGroups(crlf, "\n", {"web"}),
            common::SplitHostsForGroups(lf, "\n", {"web"}));
}

TEST(SplitHostsForGroups, Table) {
  const std::string webdb = "[web]\nh1\n[db]\nh2\n";
  struct Case {
    std::string name;
    std::string s;
    std::set<std::string> groups;
    Hosts want;
  };
  const Case cases[] = {
      {"one group", webdb, {"web"}, {"h1"}},
      {"two groups in file order", webdb, {"web", "db"}, {"h1", "h2"}},
      {"selection order does not matter", webdb, {"db", "web"}, {"h1", "h2"}},
      {"other group", webdb, {"db"}, {"h2"}},
      {"unknown group", webdb, {"app"}, {}},
      {"case-sensitive", webdb, {"Web"}, {}},
      {"crlf", "[web]\r\nh1\r\n[db]\r\nh2\r\n", {"web"}, {"h1"}},
      {"indented section", " \t[ web ]\t \n  h1  \n", {"web"}, {"h1"}},
      {"unicode white space around section and entry",
       "\u3000[\u00A0web\u3000]\u00A0\n\u00A0h1\u3000",
       {"web"},
       {"h1"}},
      {"no-break space inside a name", "[we\u00A0b]\nh1\n", {"web"}, {}},
      {"entries before any section", "h0\n[web]\nh1\n", {"web"}, {"h1"}},
      {"no sections at all", "h1\nh2\n", {"web"}, {}},
      {"empty section stops selection", "[web]\nh1\n[]\nh2\n[web]\nh3", {"web"}, {"h1", "h3"}},
      {"blank section stops selection", "[web]\nh1\n[   ]\nh2\n", {"web"}, {"h1"}},
      {"same name twice", "[web]\nh1\n[db]\nh2\n[web]\nh3\n", {"web"}, {"h1", "h3"}},
      {"comment section", "[web]\nh1\n#[db]\nh2\n", {"web"}, {"h1", "h2"}},
      {"section with trailing comment is an entry",
       "[web]\nh1\n[db] # db hosts\nh2\n",
       {"web"},
       {"h1", "[db] # db hosts", "h2"}},
      {"lone brackets are entries", "[web]\n[\n]\nh1\n", {"web"}, {"[", "]", "h1"}},
      {"bracket inside a name", "[a]b]\nh1\n[web]\nh2\n", {"a]b"}, {"h1"}},
      {"spaces inside an entry", "[web]\nh1 h2\n", {"web"}, {"h1 h2"}},
      {"comments are skipped", "[web]\n# h1\n  #h2\nh3 # primary\n", {"web"}, {"h3 # primary"}},
      {"duplicates are kept", "[web]\nh1\n[db]\nh1\n", {"web", "db"}, {"h1", "h1"}},
      {"empty text", "", {"web"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::SplitHostsForGroups(c.s, "\n", c.groups), c.want) << c.name;
  }
}

// The names a selection is checked against: every section SplitHostsForGroups would open.
TEST(groupNames, Table) {
  struct Case {
    std::string name;
    std::string s;
    std::set<std::string> want;
  };
  const Case cases[] = {
      {"two groups", "[web]\nh1\n[db]\nh2\n", {"web", "db"}},
      {"a group without entries", "[web]\n[db]\nh2\n", {"web", "db"}},
      {"same name twice", "[web]\nh1\n[web]\nh2\n", {"web"}},
      {"trimmed as sections are", " \t[ web ]\t \r\n", {"web"}},
      {"an empty section", "[]\nh1\n", {""}},
      {"comment section", "#[db]\nh1\n", {}},
      {"section with trailing comment is an entry", "[db] # db hosts\n", {}},
      {"no sections at all", "h1\nh2\n", {}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::groupNames(c.s, "\n"), c.want) << c.name;
  }
}

TEST(validGroupName, Table) {
  struct Case {
    std::string name;
    bool want;
  };
  const Case cases[] = {
      {"web", true},
      {"Web01", true},
      {"0", true},
      {"ABCxyz789", true},
      {"", false},
      {"web-1", false},
      {"a b", false},
      {" web", false},
      {"web ", false},
      {"a_b", false},
      {"a.b", false},
      {"[web]", false},
      {"w\u00E9b", false},
      {"web\n", false},
      {"\u0661", false},
      {"a,b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::validGroupName(c.name), c.want) << "name: " << c.name;
  }
}

TEST(dedupHosts, KeepsFirstOccurrenceInOrder) {
  struct Case {
    Hosts in;
    Hosts want;
  };
  const Case cases[] = {
      {{}, {}},
      {{"h1"}, {"h1"}},
      {{"h1", "h2", "h1", "h3", "h2"}, {"h1", "h2", "h3"}},
      {{"h2", "h1", "h2"}, {"h2", "h1"}},
      // Exact byte comparison: no case folding, no default port.
      {{"h1", "H1", "h1:22", "h1"}, {"h1", "H1", "h1:22"}},
      {{"a", "a", "a"}, {"a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::dedupHosts(c.in), c.want);
  }
}

}  // namespace
