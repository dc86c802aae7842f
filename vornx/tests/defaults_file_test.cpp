/*
 * Tests how the defaults file is located, parsed, merged with the command line and read from disk.
 * The parsing tests feed text straight to the parser with a fixed file description, so they touch
 * no disk. The fixture tests write real files under a temporary home and go through the same
 * parser by way of the reader. Faults in the content are expected under the file's shown name,
 * faults in reading it under its full path.
 */
#include "vornx/defaults_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "temp_dir.hpp"

namespace vornx {
namespace {

namespace fs = std::filesystem;

// The path to open, the name that messages show, and the home that a leading ~/ in a value expands
// to. Nothing is opened here, so the path need not exist.
const DefaultsFile kFile{"/home/op/.config/vorn/config", "~/.config/vorn/config", "/home/op"};

TEST(DefaultsFileFor, PlaceAndShownName) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* path;
    const char* shown;
  };
  // An unset, empty or relative XDG directory falls back to .config under the home. The home is
  // shortened to ~ only at a whole path component: /home/operator starts with the letters of
  // /home/op but lies outside it. A home of "/" shortens nothing.
  const std::vector<Case> cases = {
      {nullptr, "/home/op", "/home/op/.config/vorn/config", "~/.config/vorn/config"},
      {"", "/home/op", "/home/op/.config/vorn/config", "~/.config/vorn/config"},
      {"/etc/xdg", "/home/op", "/etc/xdg/vorn/config", "/etc/xdg/vorn/config"},
      {"/home/op/cfg", "/home/op", "/home/op/cfg/vorn/config", "~/cfg/vorn/config"},
      {"relative/cfg", "/home/op", "/home/op/.config/vorn/config", "~/.config/vorn/config"},
      {"/home/operator/cfg", "/home/op", "/home/operator/cfg/vorn/config",
       "/home/operator/cfg/vorn/config"},
      {"/cfg", nullptr, "/cfg/vorn/config", "/cfg/vorn/config"},
      {"/cfg", "/", "/cfg/vorn/config", "/cfg/vorn/config"},
  };
  for (const Case& c : cases) {
    const auto file = defaultsFileFor(c.xdg, c.home);
    ASSERT_TRUE(file.has_value()) << c.path;
    EXPECT_EQ(file->path, c.path);
    EXPECT_EQ(file->shown, c.shown);
  }
  // With no absolute XDG directory and no home there is nowhere to look, so the result is empty
  // rather than a relative path.
  EXPECT_FALSE(defaultsFileFor(nullptr, nullptr).has_value());
  EXPECT_FALSE(defaultsFileFor("relative", "").has_value());
}

// Sets each setting the tests' files can name, with the key already expanded against the home of
// `kFile`. Parsing and merging both compare against it, so a setting that gets lost shows up as a
// difference.
Settings all() {
  Settings s;
  s.key = "/home/op/.ssh/id_ed25519";
  s.login = "deploy";
  s.hosts = "/etc/vorn/hosts";
  s.parallel = 50;
  s.timeout = 120;
  s.kill = true;
  return s;
}

TEST(ParseDefaults, Settings) {
  struct Case {
    const char* what;
    const char* text;
    Settings want;
  };
  // An explicit false differs from a setting left out, which is why turning kill off needs its own
  // expected value.
  Settings killOff;
  killOff.kill = false;
  Settings relative;
  relative.key = "keys/~/id";
  relative.hosts = "~operator/hosts";
  Settings equalsInValue;
  equalsInValue.login = "a=b";
  const std::vector<Case> cases = {
      {"empty", "", Settings{}},
      {"comments and blank lines", "# defaults\n\n   \n  # indented\n", Settings{}},
      {"every setting",
       "key = ~/.ssh/id_ed25519\nlogin=deploy\n  hosts =\t/etc/vorn/hosts  \nparallel = 50\n"
       "timeout = 120\nkill = yes\n",
       all()},
      {"crlf and no final newline",
       "key = ~/.ssh/id_ed25519\r\nlogin = deploy\r\nhosts = /etc/vorn/hosts\r\nparallel = 50\r\n"
       "timeout = 120\r\nkill = 1",
       all()},
      {"kill off", "kill = No\n", killOff},
      {"only a leading ~/ is the home", "key = keys/~/id\nhosts = ~operator/hosts\n", relative},
      {"the first = splits", "login = a=b\n", equalsInValue},
      // Editors on some systems start a UTF-8 file with a byte-order mark.
      {"a byte-order mark first",
       "\xef\xbb\xbfkey = ~/.ssh/id_ed25519\r\nlogin = deploy\nhosts = /etc/vorn/hosts\n"
       "parallel = 50\ntimeout = 120\nkill = yes\n",
       all()},
      {"a byte-order mark before a comment", "\xef\xbb\xbf# defaults\n", Settings{}},
  };
  // The assertion on ok() has to come first, since it leaves the test before a failed result is
  // dereferenced.
  for (const Case& c : cases) {
    auto got = parseDefaults(c.text, kFile);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(ParseDefaults, BoolsAndBounds) {
  for (const char* yes : {"true", "yes", "1", "TRUE", "Yes"}) {
    auto got = parseDefaults(std::string("kill = ") + yes, kFile);
    ASSERT_TRUE(got.ok()) << yes;
    EXPECT_EQ(got->kill, true) << yes;
  }
  for (const char* no : {"false", "no", "0", "False"}) {
    auto got = parseDefaults(std::string("kill = ") + no, kFile);
    ASSERT_TRUE(got.ok()) << no;
    EXPECT_EQ(got->kill, false) << no;
  }
  // Both ends of the parallel range are inclusive: 1 and 2000 are taken here, while 0 and 2001 are
  // refused in the fault table below.
  EXPECT_EQ(parseDefaults("parallel = 1", kFile)->parallel, 1);
  EXPECT_EQ(parseDefaults("parallel = 2000", kFile)->parallel, 2000);
  EXPECT_EQ(parseDefaults("timeout = 10", kFile)->timeout, 10);
  // Any deadline of a second or more is kept as given.
  EXPECT_EQ(parseDefaults("timeout = 1", kFile)->timeout, 1);
}

TEST(ParseDefaults, FaultsNameFileAndLine) {
  const std::string parallel = "parallel must be a number from 1 to 2000";
  const std::string timeout = "timeout must be a whole number of seconds, at least 1";
  const std::string kill = "kill must be true, false, yes, no, 1 or 0";
  struct Case {
    const char* text;
    std::string error;  // after "~/.config/vorn/config:"
  };
  const std::vector<Case> cases = {
      {"# x\n\nkye = ~/.ssh/id\n", "3: unknown setting 'kye'"},
      {"Key = a\n", "1: unknown setting 'Key'"},
      {"login deploy\n", "1: missing '=' (settings are written key = value)"},
      {"= deploy\n", "1: missing setting name before '='"},
      {"login =\n", "1: missing value for 'login'"},
      {"login = a\n\nlogin = b\n", "3: 'login' is set again (first on line 1)"},
      {"kill = yes\nkill = yes\n", "2: 'kill' is set again (first on line 1)"},
      {"parallel = 0\n", "1: parallel 0 is out of range (1 to 2000)"},
      {"parallel = 2001\n", "1: parallel 2001 is out of range (1 to 2000)"},
      {"parallel = 5x\n", "1: " + parallel},
      {"parallel = -5\n", "1: parallel -5 is out of range (1 to 2000)"},
      {"parallel = 99999999999999999999\n",
       "1: parallel 99999999999999999999 is out of range (1 to 2000)"},
      {"parallel = -99999999999999999999\n",
       "1: parallel -99999999999999999999 is out of range (1 to 2000)"},
      {"timeout = 0\n", "1: timeout 0 is out of range (1 to 9223372036854775807)"},
      {"timeout = 99999999999999999999\n",
       "1: timeout 99999999999999999999 is out of range (1 to 9223372036854775807)"},
      {"timeout = 1.5\n", "1: " + timeout},
      {"timeout = 60s\n", "1: " + timeout},
      {"timeout = 99999999999999999999s\n", "1: " + timeout},
      {"kill = on\n", "1: " + kill},
      {"login = a\n\xef\xbb\xbfkill = yes\n", "2: unknown setting '\xef\xbb\xbfkill'"},
      {"kill = yes please\n", "1: " + kill},
  };
  for (const Case& c : cases) {
    auto got = parseDefaults(c.text, kFile);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error(), "~/.config/vorn/config:" + c.error) << c.text;
  }
}

// Merging goes field by field: what the line sets wins, and the key, hosts and timeout it leaves
// unset come from the file. The false for kill must beat the file's true, so the merge has to ask
// whether a value is set, not whether it is true. An empty side on either hand changes nothing.
TEST(MergeSettings, CommandLineWins) {
  Settings file = all();
  Settings line;
  line.login = "root";
  line.parallel = 5;
  line.kill = false;
  Settings want = all();
  want.login = "root";
  want.parallel = 5;
  want.kill = false;
  EXPECT_EQ(mergeSettings(file, line), want);
  EXPECT_EQ(mergeSettings(Settings{}, line), line);
  EXPECT_EQ(mergeSettings(file, Settings{}), file);
}

// A home of the test's own: the real one is never read.
class DefaultsHome : public ::testing::Test {
 protected:
  // Takes a full path under the home and hands the temporary directory the part relative to it.
  void write(const fs::path& p, const std::string& text) {
    dir_.write(p.lexically_relative(home_).string(), text);
  }
  // Must stay declared before `home_`, which is initialized from it; members are built in
  // declaration order.
  testing::TempDir dir_;
  const fs::path home_ = dir_.path();
};

// XDG_CONFIG_HOME belongs to the whole process, so the test clears it first, whatever the caller's
// shell had set, and again at the end for the tests that follow. Both files exist throughout, so
// the login read tells which one was chosen.
TEST_F(DefaultsHome, ReadsTheFileTheEnvironmentNames) {
  write(home_ / ".config/vorn/config", "login = fromhome\n");
  write(home_ / "xdg/vorn/config", "login = fromxdg\n");
  ::unsetenv("XDG_CONFIG_HOME");
  auto file = defaultsFile(home_.string());
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(readDefaults(*file)->login, "fromhome");
  ::setenv("XDG_CONFIG_HOME", (home_ / "xdg").c_str(), 1);
  file = defaultsFile(home_.string());
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->shown, "~/xdg/vorn/config");
  EXPECT_EQ(readDefaults(*file)->login, "fromxdg");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(DefaultsHome, MissingIsEmptyUnreadableAndHugeAreFaults) {
  auto file = defaultsFileFor(nullptr, home_.c_str());
  ASSERT_TRUE(file.has_value());
  // Nothing has been written yet: a missing file counts as one that sets nothing, not as an error.
  auto missing = readDefaults(*file);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(*missing, Settings{});

  // One byte past the limit, and all of it a single comment, so the size alone can make the read
  // fail.
  write(file->path, std::string(kDefaultsFileLimit + 1, '#'));
  auto huge = readDefaults(*file);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(),
            "read " + file->path + ": file too large (a defaults file is at most 1 MiB)");

  // A directory in the way: not a missing file, a fault.
  fs::remove(file->path);
  // The parent directory is there from the write above, and the file had to go first to free the
  // name.
  fs::create_directory(file->path);
  auto directory = readDefaults(*file);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error(), "read " + file->path + ": is a directory");
  fs::remove(file->path);

  // Root reads files whatever their permission bits say, so this part would fail when run as root.
  if (::geteuid() != 0) {
    write(file->path, "login = x\n");
    fs::permissions(file->path, fs::perms::none);
    auto unreadable = readDefaults(*file);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error(), "open " + file->path + ": permission denied");
    // Gives access back, since the write below opens the same file again.
    fs::permissions(file->path, fs::perms::owner_read | fs::perms::owner_write);
  }
  auto bad = defaultsFileFor(nullptr, home_.c_str());
  write(home_ / ".config/vorn/config", "login = a\nkye = b\n");
  auto fault = readDefaults(*bad);
  ASSERT_FALSE(fault.ok());
  // A fault in the content carries the shown name and the line, unlike the read faults above.
  EXPECT_EQ(fault.error(), "~/.config/vorn/config:2: unknown setting 'kye'");
}

}  // namespace
}  // namespace vornx
