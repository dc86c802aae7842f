/*
 * Checks how argument words become targets, settings, an output form and a command, and which
 * message each bad list gives. The words go straight to parseOptions without the program's name in
 * front. A result is either a value, read only after ok() has been asserted, or an error text that
 * is compared whole, so rewording a message breaks a case here. The last test reads kHelp itself
 * and feeds the options it finds back to the parser.
 */
#include "vornx/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornx {
namespace {

TEST(ParseOptions, ValuesAndCommand) {
  // Values come in three spellings: in the next word (-w web[01-03]), joined to a short option
  // (-wdb1) and after an equals sign (--outdir=out). A repeated -w adds to the list instead of
  // replacing it.
  auto o = parseOptions({"-w",       "web[01-03]", "-wdb1",    "-x",           "web02",
                         "-g",       "db,web",     "-h",       "hosts",        "-l",
                         "ops",      "-K",         "~/.ssh/k", "-p",           "50",
                         "-t",       "5",          "-k",       "--outdir=out", "--overwrite",
                         "--failed", "f.txt",      "--diff",   "uname",        "-r"});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->targets.with, (std::vector<std::string>{"web[01-03]", "db1"}));
  EXPECT_EQ(o->targets.without, std::vector<std::string>{"web02"});
  // The comma list stays one string: parsing does not split it.
  EXPECT_EQ(o->targets.groups, std::vector<std::string>{"db,web"});
  EXPECT_EQ(o->settings.hosts, "hosts");
  EXPECT_EQ(o->settings.login, "ops");
  EXPECT_EQ(o->settings.key, "~/.ssh/k");
  EXPECT_EQ(o->settings.parallel, 50);
  EXPECT_EQ(o->settings.timeout, 5);
  EXPECT_EQ(o->settings.kill, true);
  EXPECT_EQ(o->outdir, "out");
  EXPECT_TRUE(o->overwrite);
  EXPECT_EQ(o->failedFile, "f.txt");
  EXPECT_TRUE(o->diff);
  EXPECT_EQ(o->form, OutputForm::fold);
  // Options end at the command: its own words that look like options are its own.
  EXPECT_EQ(o->command, (std::vector<std::string>{"uname", "-r"}));
}

TEST(ParseOptions, UnsetSettingsStayUnset) {
  // The -- ends the options, so the -L behind it becomes the command and leaves the form at fold.
  auto o = parseOptions({"-w", "h", "--", "-L"});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->settings, Settings{});
  EXPECT_EQ(o->form, OutputForm::fold);
  EXPECT_EQ(o->command, std::vector<std::string>{"-L"});
}

TEST(ParseOptions, Forms) {
  struct Case {
    std::vector<std::string> args;
    OutputForm form;
  };
  // None of these lists has a target or a command, and the parser still accepts them. Giving -L
  // twice is no conflict.
  const std::vector<Case> cases = {
      {{"-L"}, OutputForm::lines},
      {{"--json"}, OutputForm::json},
      {{"-L", "-L"}, OutputForm::lines},
      {{}, OutputForm::fold},
  };
  for (const Case& c : cases) {
    auto o = parseOptions(c.args);
    ASSERT_TRUE(o.ok()) << o.error();
    EXPECT_EQ(o->form, c.form);
  }
}

TEST(ParseOptions, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // Numbers fail in three ways: text that is not a whole number (5s, 1e30), a number that is read
  // but not allowed (2001), and one too large to be read at all, which gets the "out of range"
  // wording. A word after -p is its value even when it starts with a dash.
  const std::vector<Case> cases = {
      {{"-z"}, "unknown option -z"},
      {{"--nope"}, "unknown option --nope"},
      {{"-Lk"}, "unknown option -Lk"},
      {{"-w"}, "option -w needs a value"},
      {{"--json=yes"}, "option --json takes no value"},
      {{"-p", "ten"}, "option -p: 'ten' is not a whole number"},
      {{"-t", "5s"}, "option -t: '5s' is not a whole number"},
      {{"-p", "0"}, "parallel must be from 1 to 2000, not 0"},
      {{"-p", "2001"}, "parallel must be from 1 to 2000, not 2001"},
      {{"-t", "0"}, "timeout must be at least 1 second, not 0"},
      {{"-p", "99999999999999999999"},
       "option -p: '99999999999999999999' is out of range (1 to 2000)"},
      {{"-p", "-99999999999999999999"},
       "option -p: '-99999999999999999999' is out of range (1 to 2000)"},
      {{"-t99999999999999999999"},
       "option -t: '99999999999999999999' is out of range (1 to 9223372036854775807)"},
      {{"-t", "1e30"}, "option -t: '1e30' is not a whole number"},
      {{"-L", "--json"}, "-L and --json cannot be used together"},
      {{"-L", "--diff"}, "--diff shows the folded results: it cannot be used with -L or --json"},
      {{"--overwrite"}, "--overwrite needs --outdir"},
      {{"--outdir="}, "option --outdir needs a file name"},
  };
  for (const Case& c : cases) {
    auto o = parseOptions(c.args);
    ASSERT_FALSE(o.ok()) << c.error;
    EXPECT_EQ(o.error(), c.error);
  }
}

// The help lists every option the parser takes, and the parser takes every option it lists.
TEST(ParseOptions, HelpListsExactlyTheOptions) {
  std::vector<std::string> listed;
  size_t at = 0;
  const std::string_view help = kHelp;
  // The match starts at the newline, so adding 3 lands on the dash: a match at 10 gives 13, and
  // the name runs to the next space or newline. Starting the next search there cannot find the
  // same line again.
  while ((at = help.find("\n  -", at)) != std::string_view::npos) {
    at += 3;
    const size_t end = help.find_first_of(" \n", at);
    listed.emplace_back(help.substr(at, end - at));
  }
  // The loop below sees only what the help lists, so this count is what notices an option dropped
  // from the help.
  EXPECT_EQ(listed.size(), 22u);
  for (const std::string& option : listed) {
    auto o = parseOptions({option, "value"});
    // "value" does not suit every option, -p for one, so other errors are accepted and only an
    // unknown option fails.
    if (!o.ok()) {
      EXPECT_EQ(o.error().find("unknown option"), std::string::npos) << option << ": " << o.error();
    }
  }
}

}  // namespace
}  // namespace vornx
