/*
 * Checks two steps between the options and a run: planAddress writes a target in the form in which
 * it will be dialed, and commandOf settles the text to run. That text is the command words joined
 * by spaces or, without words, all of standard input. Empty input, input past a size limit, a NUL
 * byte and certain dangerous words are refused with a message. Standard input is passed as a
 * descriptor, so the tests supply pipes and files.
 */
#include "vornx/run_plan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace vornx {
namespace {

TEST(PlanAddress, AsTheHostCoreDialsIt) {
  struct Case {
    Target target;
    const char* address;
  };
  // Each target gives its name as typed, its host and its port. The name is kept unless it is a
  // bare IPv6 address, so web01 gains no :22.
  const std::vector<Case> cases = {
      {{"web01", "web01", 22}, "web01"},
      {{"web01:2222", "web01", 2222}, "web01:2222"},
      {{"10.0.1.5:22", "10.0.1.5", 22}, "10.0.1.5:22"},
      {{"[::1]:2222", "::1", 2222}, "[::1]:2222"},
      // A bare IPv6 address would be read as a host and a port: it gets its brackets and port.
      {{"::1", "::1", 22}, "[::1]:22"},
      {{"fe80::1%eth0", "fe80::1%eth0", 22}, "[fe80::1%eth0]:22"},
  };
  for (const Case& c : cases) EXPECT_EQ(planAddress(c.target), c.address) << c.target.name;
}

// A pipe holding `text` as standard input.
int pipeWith(const std::string& text) {
  // The text is written before anyone reads, so it must fit in the pipe's buffer or the write
  // would block. Closing the write end gives the reader its end of input; the caller closes the
  // returned end.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  return fds[0];
}

TEST(CommandOf, WordsOrScript) {
  const int none = pipeWith("");
  auto c = commandOf({"uname", "-r"}, none, false);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(*c, "uname -r");
  ::close(none);

  const int script = pipeWith("echo a\necho b\n");
  c = commandOf({}, script, false);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(*c, "echo a\necho b\n");
  ::close(script);
}

TEST(CommandOf, Refusals) {
  struct Case {
    std::vector<std::string> words;
    bool allow;
    std::string error;  // empty: accepted
  };
  // The search is for plain substrings: cloud-init is refused for its "init", while a lone rm
  // passes because "rm " needs the space. Allowing such words does not allow a NUL byte. The
  // length 8 in that case keeps the string from ending at the NUL.
  const std::vector<Case> cases = {
      {{"systemctl", "status", "cloud-init"},
       false,
       "the command holds \"init\", which vorn refuses anywhere in a command; --kestrid sends it "
       "anyway"},
      {{"systemctl", "status", "cloud-init"}, true, ""},
      {{"rm -rf /tmp/x"},
       false,
       "the command holds \"rm \", which vorn refuses anywhere in a command; --kestrid sends it "
       "anyway"},
      {{"rm"}, false, ""},  // "rm " with its space
      {{"sudo", "reboot"},
       false,
       "the command holds \"reboot\", which vorn refuses anywhere in a command; --kestrid sends it "
       "anyway"},
      {{std::string("echo a\0b", 8)},
       true,
       "the command holds a NUL byte, which no SSH server runs"},
  };
  for (const Case& c : cases) {
    const int in = pipeWith("");
    auto got = commandOf(c.words, in, c.allow);
    ::close(in);
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.error();
    } else {
      ASSERT_FALSE(got.ok()) << c.words[0];
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(CommandOf, NothingToRun) {
  const int empty = pipeWith("");
  auto c = commandOf({}, empty, false);
  ::close(empty);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "no command: standard input is empty");

  // An empty regular file must give the same message as an empty pipe.
  testing::TempDir dir;
  const int file = ::open(dir.write("empty", "").c_str(), O_RDONLY);
  c = commandOf({}, file, false);
  ::close(file);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "no command: standard input is empty");
}

TEST(CommandOf, AScriptPastTheLimitIsRefused) {
  testing::TempDir dir;
  // 70000 bytes exceed the limit of 1 << 16 = 65536. A file holds them all, where a pipe with no
  // reader could block.
  const int file = ::open(dir.write("big", std::string(70000, 'x')).c_str(), O_RDONLY);
  auto c = commandOf({}, file, false, 1 << 16);
  ::close(file);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "read /dev/stdin: input too large (a command is at most 65536 bytes)");
}

}  // namespace
}  // namespace vornx
