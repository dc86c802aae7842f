// Script wrapping for the remote interpreter, and the quoting of script parameters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vorn/config.hpp"

// POSIX leaves this declaration to the program. runShell passes it on so that the child shell gets
// the test's own environment, including the PATH through which perl and python3 are found.
extern char** environ;

namespace {

using Params = std::vector<std::string>;

// Whole strings are compared, so each space and newline of the wrapped text counts. A newline is
// added before the closing marker even when the script already ends in one: "echo $1\n" is
// followed by an empty line and then VORNEOF. An interpreter name that does not match exactly
// gives the script back unchanged, without its parameters.
TEST(WrapCommand, ExactTexts) {
  struct Case {
    std::string name;
    std::string script;
    std::string interpreter;
    Params params;
    std::string want;
  };
  const Case cases[] = {
      {"perl", "print 1;", "perl", {}, "perl << 'VORNEOF'\nprint 1;\nVORNEOF"},
      {"perl ignores params",
       "print 1;",
       "perl",
       {"a", "b"},
       "perl << 'VORNEOF'\nprint 1;\nVORNEOF"},
      {"python",
       "print(1)",
       "python",
       {},
       "INTERPRETER=python\nwhich python3 > /dev/null 2>&1 && INTERPRETER=python3\n"
       "$INTERPRETER << 'VORNEOF'\n# -*- coding: UTF-8 -*-\nprint(1)\nVORNEOF"},
      {"python ignores params",
       "print(1)\n",
       "python",
       {"x"},
       "INTERPRETER=python\nwhich python3 > /dev/null 2>&1 && INTERPRETER=python3\n"
       "$INTERPRETER << 'VORNEOF'\n# -*- coding: UTF-8 -*-\nprint(1)\n\nVORNEOF"},
      {"shell with params",
       "echo $1 $2",
       "shell",
       {"a", "b c"},
       "/bin/bash -s --  \"a\" \"b c\" << 'VORNEOF'\necho $1 $2\nVORNEOF"},
      {"shell with one param",
       "echo $1\n",
       "shell",
       {"x"},
       "/bin/bash -s --  \"x\" << 'VORNEOF'\necho $1\n\nVORNEOF"},
      {"shell with an empty param",
       "true",
       "shell",
       {""},
       "/bin/bash -s --  \"\" << 'VORNEOF'\ntrue\nVORNEOF"},
      {"shell without params", "uptime", "shell", {}, "uptime"},
      {"unknown interpreter", "uptime", "ruby", {"a"}, "uptime"},
      {"empty interpreter", "uptime", "", {"a"}, "uptime"},
      {"case matters: Shell", "uptime", "Shell", {"a"}, "uptime"},
      {"case matters: PERL", "print 1;", "PERL", {}, "print 1;"},
      {"case matters: Python", "print(1)", "Python", {}, "print(1)"},
      {"no trimming: ' perl'", "print 1;", " perl", {}, "print 1;"},
      {"script kept byte for byte",
       "a\r\n\tb\n",
       "perl",
       {},
       "perl << 'VORNEOF'\na\r\n\tb\n\nVORNEOF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vorn::wrapCommand(c.script, c.interpreter, c.params), c.want) << c.name;
  }
}

// Each special byte gets its own backslash, so the two bytes \$ become \\\$ between the quotes. A
// newline must stay raw, because the shell removes a backslash and newline pair inside double
// quotes.
TEST(ShellQuote, OnlyShellSpecialBytesAreEscaped) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      // Plain values: the same bytes as a Go-style quoted literal would give.
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"two words", "\"two words\""},
      {"A1 b2 C3", "\"A1 b2 C3\""},
      // The four bytes special inside double quotes.
      {"$HOME", "\"\\$HOME\""},
      {"a$b", "\"a\\$b\""},
      {"`id`", "\"\\`id\\`\""},
      {"\"quote\"", "\"\\\"quote\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"$(id)", "\"\\$(id)\""},
      {"\\$", "\"\\\\\\$\""},
      // Everything else is written as it is.
      {"line1\nline2", "\"line1\nline2\""},
      {"tab\there", "\"tab\there\""},
      {std::string("\x01") + "ctl",
       "\"\x01"
       "ctl\""},
      {"\x7f", "\"\x7f\""},
      {"caf\xff\xfe", "\"caf\xff\xfe\""},
      {"\u00e9t\u00e9", "\"\u00e9t\u00e9\""},
      {"'single'", "\"'single'\""},
      {"!bang * ? [x] ~ & ; | < > ( ) #", "\"!bang * ? [x] ~ & ; | < > ( ) #\""},
      {"\r\v\f\a\b", "\"\r\v\f\a\b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vorn::shellQuote(c.in), c.want) << "input: " << c.in;
  }
}

// Runs `command` with /bin/sh -c, as a remote login shell would, and returns its output.
std::string runShell(const std::string& command, int* status) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "<pipe failed>";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copy made on descriptor 1 does not inherit close-on-exec, so it survives into the shell
  // while both original pipe ends close there.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // A command that reads its input sees end of file at once instead of waiting on the test's own
  // stdin.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid;
  // posix_spawn returns an error number and sets pid only on success, so rc must be checked before
  // pid is waited for.
  int rc = posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ);
  // The parent's write end is closed next, before any reading: while it stays open, read never
  // reports end of file and the loop below would hang.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string got;
  // The output is drained before waitpid, since a child blocked on a full pipe would never exit.
  // If the spawn failed, status keeps the caller's value and the result is empty.
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    ::waitpid(pid, status, 0);
  }
  ::close(out[0]);
  return got;
}

// The parameters must reach the script byte for byte, whatever they contain.
TEST(WrapCommand, ParamsReachBashUnchanged) {
  if (::access("/bin/bash", X_OK) != 0 || ::access("/bin/sh", X_OK) != 0) {
    GTEST_SKIP() << "needs /bin/sh and /bin/bash";
  }
  // Among the harder values are the empty one, which must still arrive as an argument, and those
  // ending in a backslash, which would swallow the closing quote if left unescaped.
  const Params params = {
      "$HOME",     "a$b",        "`id`",    "\"quote\"", "back\\slash", "line1\nline2",
      "tab\there", "\x01",       "caf\xff", "",          "two words",   "$(echo no)",
      "\\",        "trailing\\", "'",       "!x",        "*",           "\u3000wide\u00A0",
  };
  std::string want;
  // No shell argument can contain a NUL, so it separates values without ambiguity. It has to be
  // the character '\0', as appending the literal "\0" would add nothing.
  for (const auto& p : params) want += p + '\0';

  int status = -1;
  // The shell's printf repeats its format for each argument, so every parameter comes back
  // followed by one NUL, the same layout as want.
  std::string got = runShell(vorn::wrapCommand("printf '%s\\0' \"$@\"", "shell", params), &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, want);
}

// The quoted marker keeps the shell from expanding the script: $HOME and the backquoted 1 must
// come out literally, and perl must see its own $x.
TEST(WrapCommand, HereDocumentsRunUnexpanded) {
  struct Case {
    std::string interpreter;
    std::string binary;
    std::string script;
    std::string want;
  };
  const Case cases[] = {
      {"perl", "/usr/bin/perl", "my $x = \"$ENV{NOPE}ok\"; print \"$x `1`\\n\";", "ok `1`\n"},
      {"python", "/usr/bin/python3", "x = '$HOME'\nprint(x)\n", "$HOME\n"},
  };
  for (const auto& c : cases) {
    // A missing binary skips just its own case, whereas GTEST_SKIP would leave the whole test.
    if (::access(c.binary.c_str(), X_OK) != 0) {
      std::cout << "skipping " << c.interpreter << ": " << c.binary << " missing\n";
      continue;
    }
    int status = -1;
    std::string got = runShell(vorn::wrapCommand(c.script, c.interpreter, {}), &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.interpreter << " " << status;
    EXPECT_EQ(got, c.want) << c.interpreter;
  }
}

}  // namespace
