/*
 * Checks how a host name is turned into its alias, first from text in memory and then from files.
 * Each test folds the run's names into a FoldedNames, hands it to the parser or the loader
 * together with the text or path, and reads the answer back through HostAliases::find. The file
 * test also follows the failed flag, which tells a file that is simply absent from one that cannot
 * be opened or read.
 */
#include "common/host_aliases.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using common::FoldedNames;
using common::HostAliases;

// Turns the null of a missing alias into text, so one string comparison covers both outcomes and a
// failure prints readably.
std::string aliasOf(const HostAliases& aliases, const std::string& name) {
  const std::string* alias = aliases.find(name);
  return alias == nullptr ? "(none)" : *alias;
}

TEST(parseHostAliases, TheFirstLineThatStartsWithTheNameGivesItsNextWord) {
  struct Case {
    const char* what;
    std::string text;
    std::string name;
    std::string want;
  };
  // The row with the NUL byte needs its s suffix: made from a plain literal, the string would end
  // at the NUL and hold just "web". The parser skips "junk" and takes its word from the following
  // line.
  const Case cases[] = {
      {"a plain line", "web web-001.example\n", "web", "web-001.example"},
      {"any case, the alias as written", "WEB Web-001.Example\n", "wEb", "Web-001.Example"},
      {"only the next word", "web  \t a.example b.example\n", "web", "a.example"},
      {"the first line wins", "web a.example\nweb b.example\n", "web", "a.example"},
      {"a line without a word is passed over", "web   \nweb b.example\n", "web", "b.example"},
      {"the name alone on its line", "web\nweb c.example\n", "web", "c.example"},
      {"a longer first word is another name", "webs a.example\nwe b.example\n", "web", "(none)"},
      {"white space before the name", " web a.example\n", "web", "(none)"},
      {"no comments: '#' is part of a name", "#web a.example\nweb #b\n", "web", "#b"},
      {"carriage returns are white space", "web\ra.example\r\n", "web", "a.example"},
      {"a name with a dot has no alias", "web.example a.example\n", "web.example", "(none)"},
      {"a name that holds white space", "my host a.example\n", "my host", "a.example"},
      {"a last line without its newline", "x y\nweb a.example", "web", "a.example"},
      {"a NUL byte joins the next line", "web\0junk\n a.example\n"s, "web", "a.example"},
  };
  for (const Case& c : cases) {
    const FoldedNames names(std::vector<std::string>{c.name});
    EXPECT_EQ(aliasOf(common::parseHostAliases(c.text, names), c.name), c.want) << c.what;
  }
}

TEST(parseHostAliases, KeepsOnlyTheRunsNames) {
  const FoldedNames names(std::vector<std::string>{"web", "db"});
  const HostAliases aliases =
      common::parseHostAliases("web a.example\nmail m.example\nDB d.example\n", names);
  // Three lines leave two entries, because "mail" is not among the names. The lookup of "DB"
  // succeeds although the run named it "db".
  EXPECT_EQ(aliases.byName.size(), 2u);
  EXPECT_EQ(aliasOf(aliases, "DB"), "d.example");
  EXPECT_EQ(aliasOf(aliases, "mail"), "(none)");
  EXPECT_FALSE(aliases.failed);
}

TEST(loadHostAliases, UnsetOrMissingIsNoneAndAnUnreadableFileFails) {
  // An array, not a pointer to a literal, because mkdtemp writes the chosen name into it.
  char tmpl[] = "/tmp/host_aliases_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const FoldedNames names(std::vector<std::string>{"web"});
  // The temporary stream closes at the end of this statement, so the text is in the file before it
  // is loaded. With the limit of 8 used below, "web a.ex" is what remains of it.
  std::ofstream(dir + "/aliases") << "web a.example\n";

  const HostAliases read = common::loadHostAliases(dir + "/aliases", names);
  EXPECT_EQ(aliasOf(read, "web"), "a.example");
  EXPECT_FALSE(read.failed);
  // Only the first bytes are read.
  EXPECT_EQ(aliasOf(common::loadHostAliases(dir + "/aliases", names, 8), "web"), "a.ex");

  for (const HostAliases& none :
       {common::loadHostAliases("", names), common::loadHostAliases(dir + "/none", names)}) {
    EXPECT_EQ(none.byName.size(), 0u);
    EXPECT_FALSE(none.failed);
  }
  // A directory opens but cannot be read; a path through a file cannot be opened.
  for (const std::string& bad : {dir, dir + "/aliases/x"}) {
    // Failure still yields a usable object without entries, so only the flag reveals it.
    const HostAliases failed = common::loadHostAliases(bad, names);
    EXPECT_EQ(failed.byName.size(), 0u) << bad;
    EXPECT_TRUE(failed.failed) << bad;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
