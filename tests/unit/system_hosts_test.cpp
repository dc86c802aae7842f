/*
 * Tests how the text of a system hosts file becomes a table from names to addresses, kept to the
 * names asked for. The rows of hostsTextCases() go through parseSystemHosts whole and through
 * SystemHostsParser in pieces, and both must give the same answers. loadSystemHosts is then run on
 * a long file, on paths that cannot be opened and on a directory.
 */
#include "common/system_hosts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "hosts_text_cases.hpp"

namespace {

using namespace std::string_literals;
using common::FoldedNames;
using common::parseSystemHosts;
using common::SystemHosts;

// What the table gives for `name`, as "address:0" texts in table order.
std::vector<std::string> listed(const SystemHosts& table, const std::string& name) {
  std::vector<std::string> out;
  // A name the table lacks gives a null pointer, and so an empty list here.
  if (const auto* eps = table.find(name)) {
    for (const auto& ep : *eps) out.push_back(common::endpointText(ep));
  }
  return out;
}

TEST(parseSystemHosts, LinesAsTheSystemsResolverReadsThem) {
  for (const HostsTextCase& c : hostsTextCases()) {
    const FoldedNames names(std::vector<std::string>{c.name});
    EXPECT_EQ(listed(parseSystemHosts(c.text, names), c.name), c.want) << c.what;
  }
}

TEST(parseSystemHosts, AnyCutIntoPiecesReadsTheSame) {
  for (const HostsTextCase& c : hostsTextCases()) {
    const FoldedNames names(std::vector<std::string>{c.name});
    // Such small pieces cut inside addresses, names and line ends, so the parser has to carry its
    // state from one feed to the next. For a text of 10 bytes and pieces of 7, the loop feeds 7
    // bytes and then the 3 left.
    for (size_t piece : {1, 2, 3, 7}) {
      common::SystemHostsParser parser(names);
      for (size_t at = 0; at < c.text.size(); at += piece) {
        parser.feed(std::string_view(c.text).substr(at, piece));
      }
      // Only finish() can tell that a last line without a newline is complete, so it must follow
      // the last feed.
      EXPECT_EQ(listed(parser.finish(), c.name), c.want) << c.what << ", pieces of " << piece;
    }
  }
}

TEST(parseSystemHosts, KeepsOnlyTheRunsNames) {
  const std::string text =
      "127.0.0.1 localhost\n"
      "0.0.0.0 ad1.example ad2.example\n"
      "10.0.0.1 web-001 www\n"
      "10.0.0.2 db-001\n"
      "10.0.0.3 WEB-002\n";
  const FoldedNames names(std::vector<std::string>{"web-001", "Web-002", "absent"});
  const SystemHosts table = parseSystemHosts(text, names);
  // Two of the three names are in the text: "Web-002" matches "WEB-002" whatever the case, and
  // "absent" adds no entry. The alias "www" is left out although its line is used for "web-001".
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(listed(table, "web-001"), std::vector<std::string>{"10.0.0.1:0"});
  EXPECT_EQ(listed(table, "WEB-002"), std::vector<std::string>{"10.0.0.3:0"});
  for (const char* other : {"localhost", "ad1.example", "www", "db-001", "absent"}) {
    EXPECT_EQ(table.find(other), nullptr) << other;
  }
  EXPECT_EQ(parseSystemHosts(text, FoldedNames()).size(), 0u);
}

class LoadSystemHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/system_hosts_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(LoadSystemHosts, StreamsTheFileAndTellsWhetherItWasOpened) {
  const FoldedNames names(std::vector<std::string>{"web-001"});
  // Longer than one read, with the name on the last line.
  std::string text;
  // These lines come to about 469,000 bytes, and the last line added below has no newline.
  for (int i = 0; i < 20000; ++i) text += "0.0.0.0 ad" + std::to_string(i) + ".example\n";
  text += "10.0.0.7 web-001";
  const std::string path = dir_ + "/hosts";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(path) << text;
  const SystemHosts table = common::loadSystemHosts(path, names);
  EXPECT_EQ(listed(table, "web-001"), std::vector<std::string>{"10.0.0.7:0"});
  EXPECT_TRUE(table.opened);

  // Missing, or a path through a file: not opened, and c-ares then does not answer
  // "localhost" by itself.
  for (const std::string& unopened : {dir_ + "/none", path + "/hosts"}) {
    const SystemHosts none = common::loadSystemHosts(unopened, names);
    EXPECT_EQ(none.size(), 0u) << unopened;
    EXPECT_FALSE(none.opened) << unopened;
  }

  // Opened but unreadable, as c-ares' fopen and fgets find a folder.
  const SystemHosts directory = common::loadSystemHosts(dir_, names);
  EXPECT_EQ(directory.size(), 0u);
  // Only this flag tells a directory from a missing file, as both give an empty table.
  EXPECT_TRUE(directory.opened);
}

}  // namespace
