// The run configuration: command source, blacklist, host lists, credentials, limits,
// wrapping and output destination, with the process's side replaced by test seams.
#include "vorn/config.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/duration_limit.hpp"
#include "core/policy.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::Options;

// Binary mode brings NUL, CR and 0xff bytes back unchanged, which the key comparisons rely on. A
// file that cannot be opened yields an empty string rather than a failure, so the caller's
// comparison has to expose it.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces whatever the file held. The stream is closed when the function returns, so the text is
// on disk before the next initVorn call opens the path.
void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The result of one initVorn call, unpacked for the tests. On success error stays empty, on
// failure cfg stays null; the case tables depend on this when they compare error with "" for
// accepted input.
struct Outcome {
  std::unique_ptr<vorn::RunRecord> cfg;
  std::string error;
  bool toStdout = false;  // the report held standard output (released, never closed here)
  bool ok() const { return cfg != nullptr; }
};

// Each test starts from options that are accepted as they stand: one command, one host and a key
// in the default place. A test then changes just the setting it is about, so an error can be
// traced to that change.
class InitVorn : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn-config-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array, and
    // dir_ may be set from it only after the call.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    home_ = dir_ / "home";
    fs::create_directories(home_ / ".ssh");
    // Without this file the runs that neither name a key file nor ask for a password would fail
    // when the default key is opened.
    spit(home_ / ".ssh" / "id_rsa", kKey);
    // Written but not entered in opts_, so the hosts come from hostsString until a test sets
    // hostsFile itself.
    hostsFile_ = dir_ / "hosts";
    spit(hostsFile_, "h1\nh2\n");
    opts_ = Options();  // every option at its initial value
    opts_.args = {"uptime"};
    opts_.hostsString = "h9";
  }
  void TearDown() override {
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The seams of a user "alice" with the temporary home; standard input must not be read
  // unless a test says so.
  vorn::ConfigSeams seams() {
    // The lambdas capture the fixture, so the seams must not outlive the test. Descriptor -1 makes
    // an unexpected look at standard input end in an error instead of waiting on the terminal of
    // the test run.
    vorn::ConfigSeams s;
    s.stdinFd = -1;
    s.lookupUser = [this]() -> common::Expected<common::CurrentUser> {
      // Counted before the error check, so a failed lookup counts as well. A count of 0 therefore
      // proves that initVorn stopped before asking for the user.
      ++userLookups_;
      if (!userError_.empty()) return common::Error{userError_};
      return common::CurrentUser{"alice", home_.string()};
    };
    s.readPassword = [this]() -> common::Expected<std::string> {
      ++prompts_;
      if (!passwordError_.empty()) return common::Error{passwordError_};
      return password_;
    };
    return s;
  }

  // Turns the expected-style result into an Outcome: the error text is copied on failure, the
  // record is moved out on success, and standard output is taken back from the record before it
  // can be destroyed.
  Outcome init(const Options& opts, const vorn::ConfigSeams& s) {
    Outcome o;
    auto r = vorn::initVorn(opts, s);
    if (!r) {
      o.error = r.error();
      return o;
    }
    o.cfg = std::move(*r);
    // The record's descriptor owner would close standard output together with the record and
    // silence the rest of the test run. Releasing it prevents that, and toStdout keeps the fact,
    // since report.out no longer holds the descriptor afterwards.
    if (o.cfg->report.out.get() == STDOUT_FILENO) {
      o.toStdout = true;
      o.cfg->report.out.release();
    }
    return o;
  }
  Outcome init(const Options& opts) { return init(opts, seams()); }
  Outcome init() { return init(opts_); }

  // Holds a NUL and a 0xff byte on purpose, to show that the key is carried as raw bytes.
  static constexpr char kKeyBytes[] = "-----BEGIN KEY-----\nbytes\0\xff\n-----END KEY-----\n";
  // The length is given explicitly, less the terminator; built from the pointer alone, the string
  // would end at the embedded NUL.
  const std::string kKey{kKeyBytes, sizeof kKeyBytes - 1};
  fs::path dir_, home_, hostsFile_;
  Options opts_;
  // Both counters run over the whole test and are not reset between init calls, so a check after a
  // loop sees the sum of its runs.
  int userLookups_ = 0;
  int prompts_ = 0;
  std::string userError_;
  std::string password_ = "s3cret";
  std::string passwordError_;
};

// Pins what a run gets when nothing but a command and a host is given: the looked-up user, the key
// from that user's home, 60 seconds, no pause, 200 in parallel, each output switch off and the
// report on standard output.
TEST_F(InitVorn, DefaultRun) {
  Outcome o = init();
  ASSERT_TRUE(o.ok()) << o.error;
  const vorn::HostSettings& h = *o.cfg->host;
  EXPECT_EQ(h.command, "uptime");
  EXPECT_EQ(o.cfg->admission.addresses, std::vector<std::string>{"h9"});
  EXPECT_EQ(h.username, "alice");
  EXPECT_EQ(h.sshDir, home_.string() + "/.ssh");
  EXPECT_FALSE(h.credentials.isPassword());
  EXPECT_EQ(h.credentials.password(), "");
  // Checked with ASSERT because the next line dereferences the pointer.
  ASSERT_NE(h.credentials.privateKey(), nullptr);
  EXPECT_EQ(*h.credentials.privateKey(), slurp(home_ / ".ssh" / "id_rsa"));
  EXPECT_EQ(h.timeout, std::chrono::seconds(60));
  EXPECT_EQ(o.cfg->admission.pause, std::chrono::nanoseconds(0));
  EXPECT_EQ(o.cfg->admission.parallel, 200);
  const vorn::ReportOptions& r = o.cfg->report;
  EXPECT_EQ(r.resultType, vorn::ResultType::resultDefault);
  EXPECT_FALSE(r.json || h.kill || h.async || r.line.smart || r.line.disableColor ||
               r.line.oneLine || r.line.quiet || r.line.displayDT);
  EXPECT_TRUE(o.toStdout);
  EXPECT_EQ(prompts_, 0);
}

// Only the first positional argument is the command. The "-q" after it is neither appended to the
// command nor taken as the quiet option.
TEST_F(InitVorn, FurtherPositionalArgumentsAreIgnored) {
  opts_.args = {"uptime", "-q", "extra"};
  Outcome o = init();
  ASSERT_TRUE(o.ok()) << o.error;
  EXPECT_EQ(o.cfg->host->command, "uptime");
  EXPECT_FALSE(o.cfg->report.line.quiet);
}

// ---- command from standard input ----

struct Pipe {
  // Both ends start at -1, so the destructor closes nothing if pipe2 failed.
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    closeWriter();
  }
  // The reader sees end of input only after this call. Resetting w to -1 makes a second call
  // harmless: the destructor calls it again, and by then the same number could belong to another
  // open descriptor.
  void closeWriter() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

// The command must equal the input byte for byte: trailing newlines, blank lines and CR are kept,
// and even a lone newline counts as a command.
TEST_F(InitVorn, StdinPipeKeepsTrailingNewline) {
  const std::string scripts[] = {"uptime\n", "a\n\nb\r\n\n", "x", "\n", "#!/bin/sh\necho $1\n"};
  for (const auto& script : scripts) {
    // No positional argument, or an empty one: both read standard input.
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
      Pipe p;
      // Writing before anyone reads works here because these few bytes fit into the pipe's buffer;
      // a larger script needs a writer thread, as in the next test.
      ASSERT_EQ(::write(p.w, script.data(), script.size()), static_cast<ssize_t>(script.size()));
      // With the write end still open, initVorn would wait for more input and the test would hang.
      p.closeWriter();
      Options opts = opts_;
      opts.args = args;
      auto s = seams();
      s.stdinFd = p.r;
      Outcome o = init(opts, s);
      ASSERT_TRUE(o.ok()) << o.error;
      EXPECT_EQ(o.cfg->host->command, script);
    }
  }
}

TEST_F(InitVorn, StdinPipeIsReadToItsEnd) {
  std::string script;
  // Grows the script to at least 1048576 bytes, far beyond the usual pipe buffer, so it arrives in
  // many pieces. Numbered lines make a lost or swapped piece visible in the comparison.
  for (int i = 0; script.size() < 1 << 20; ++i) script += "echo line " + std::to_string(i) + "\n";
  Pipe p;
  std::thread writer([&] {
    size_t off = 0;
    while (off < script.size()) {
      // A pipe write may accept fewer bytes than offered, so the loop continues from the offset
      // reached.
      ssize_t n = ::write(p.w, script.data() + off, script.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    p.closeWriter();
  });
  opts_.args = {};
  auto s = seams();
  s.stdinFd = p.r;
  Outcome o = init(opts_, s);
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable terminates the process.
  writer.join();
  ASSERT_TRUE(o.ok()) << o.error;
  EXPECT_EQ(o.cfg->host->command, script);
}

// A pipe that never ends (a generator, `yes |`) is refused at the bound, before any host is
// contacted, instead of being read until memory runs out; a script right at the bound is taken.
TEST_F(InitVorn, StdinPipeIsBounded) {
  constexpr size_t kLimit = 64 * 1024;
  struct sigaction ign {
  }, old{};
  // Writing to a pipe without a reader raises SIGPIPE, which would kill the test process. Ignored,
  // it leaves write to fail with an error that the writer loop can see. The previous action is
  // kept in old and put back at the end.
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ign, &old), 0);
  // 65536 bytes are accepted and 65537 refused, so the bound is inclusive. The endless writer
  // shows that the refusal does not wait for the end of the input.
  for (const size_t size : {kLimit, kLimit + 1, size_t{0}}) {  // 0: endless
    SCOPED_TRACE(size);
    Pipe p;
    std::thread writer([&] {
      const std::string block(4096, 'y');
      size_t sent = 0;
      while (size == 0 || sent < size) {
        // For 65537 bytes this gives sixteen full blocks and then one single byte, so the total
        // passes the bound by exactly one.
        const size_t n = size == 0 ? block.size() : std::min(block.size(), size - sent);
        // The reader closes its end once it refuses: the write then fails (no SIGPIPE: ignored
        // below) and the writer stops.
        const ssize_t w = ::write(p.w, block.data(), n);
        if (w <= 0) break;
        sent += static_cast<size_t>(w);
      }
      p.closeWriter();
    });
    opts_.args = {};
    auto s = seams();
    s.stdinFd = p.r;
    s.commandLimit = kLimit;
    Outcome o = init(opts_, s);
    ::close(p.r);
    // The read end is closed before the join because an endless writer may be blocked on a full
    // pipe and wakes up only when its reader is gone. The -1 keeps the destructor from closing the
    // same number twice.
    p.r = -1;
    writer.join();
    if (size == kLimit) {
      ASSERT_TRUE(o.ok()) << o.error;
      EXPECT_EQ(o.cfg->host->command.size(), kLimit);
    } else {
      EXPECT_EQ(o.error, "read /dev/stdin: input too large (a command is at most 65536 bytes)");
    }
  }
  ::sigaction(SIGPIPE, &old, nullptr);
}

// A hosts file is bounded like a key file: -h /dev/zero ends with a message, not an abort.
TEST_F(InitVorn, HostsFileIsBounded) {
  constexpr size_t kLimit = 4096;
  // 4097 newlines name no host at all, so the refusal must come from the byte count and not from
  // the number of entries.
  spit(dir_ / "over_limit", std::string(kLimit + 1, '\n'));
  // The device reports no useful size and has no end, so checking the size beforehand could not
  // stop it; the limit has to hold on the bytes actually read.
  for (const std::string& path : {(dir_ / "over_limit").string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    Options opts = opts_;
    opts.hostsFile = path;
    auto s = seams();
    s.hostsFileLimit = kLimit;
    EXPECT_EQ(init(opts, s).error,
              "read " + path + ": file too large (a hosts file is at most 4096 bytes)");
  }
}

// A pipe closed without a byte gives the same error as no command at all, unlike a pipe holding a
// lone newline, which is accepted.
TEST_F(InitVorn, EmptyPipeIsNoCommand) {
  Pipe p;
  p.closeWriter();
  opts_.args = {};
  auto s = seams();
  s.stdinFd = p.r;
  EXPECT_EQ(init(opts_, s).error, "commands not specified");
}

TEST_F(InitVorn, StdinRegularFile) {
  struct Case {
    std::string content;
    std::string wantCommand;
    std::string wantError;
  };
  const Case cases[] = {
      {"", "", "commands not specified"},
      {"date -u\n", "date -u\n", ""},
  };
  for (const auto& c : cases) {
    fs::path f = dir_ / "stdin";
    spit(f, c.content);
    // The descriptor stays owned by this object and is closed at the end of each round; the seam
    // is given just its number.
    common::UniqueFd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    opts_.args = {};
    auto s = seams();
    s.stdinFd = fd.get();
    Outcome o = init(opts_, s);
    EXPECT_EQ(o.error, c.wantError) << c.content;
    if (o.ok()) {
      EXPECT_EQ(o.cfg->host->command, c.wantCommand);
    }
  }
}

// A terminal or a character device has size 0: refused at once, nothing is read.
TEST_F(InitVorn, StdinWithoutDataIsRefusedAtOnce) {
  // Nothing is ever written to the master side, so an attempt to read the slave would block and
  // hang the test. Getting an error back is itself the proof that no read took place.
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Both ends are owned until the test ends, so the slave is still a live terminal while initVorn
  // inspects it.
  common::UniqueFd m(master), sl(slave);
  common::UniqueFd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(devnull.valid());
  for (int fd : {slave, devnull.get()}) {
    opts_.args = {};
    auto s = seams();
    s.stdinFd = fd;
    EXPECT_EQ(init(opts_, s).error, "commands not specified") << fd;
  }
}

// Standard input is examined with stat before it is read, so a bad descriptor is reported by the
// stat step and not by the read.
TEST_F(InitVorn, StdinStatFailure) {
  opts_.args = {};
  auto s = seams();
  s.stdinFd = 1000;  // not open
  EXPECT_EQ(init(opts_, s).error, "stat /dev/stdin: bad file descriptor");
}

// The counterpart of the stat failure: stat succeeds on a directory, so the error arises one step
// later and its text begins with "read".
TEST_F(InitVorn, StdinReadFailure) {
  // A directory has a size but cannot be read.
  common::UniqueFd fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  opts_.args = {};
  auto s = seams();
  s.stdinFd = fd.get();
  EXPECT_EQ(init(opts_, s).error, "read /dev/stdin: is a directory");
}

// The write end stays open on purpose. If initVorn read the pipe although a command was given, it
// would wait for the end of input and the test would hang.
TEST_F(InitVorn, CommandArgumentWinsOverStdin) {
  Pipe p;
  ASSERT_EQ(::write(p.w, "from stdin", 10), 10);
  auto s = seams();
  s.stdinFd = p.r;
  Outcome o = init(opts_, s);
  ASSERT_TRUE(o.ok()) << o.error;
  EXPECT_EQ(o.cfg->host->command, "uptime");
}

// ---- blacklist ----

TEST_F(InitVorn, Blacklist) {
  struct Case {
    std::string command;
    bool refused;
  };
  // The words match as plain, case-sensitive substrings, not as whole words: "initialize" is
  // refused for "init" and "farm x" for "rm " with its blank, while "farm", "rm" followed by a tab
  // and "Reboot" pass.
  const Case cases[] = {
      {"rm -rf /tmp/x", true},
      {"ls; rm", false},
      {"rm\t-rf x", false},
      {"echo init", true},
      {"initialize", true},
      {"systemctl reinit", true},
      {"/sbin/shutdown -h now", true},
      {"reboot", true},
      {"echo aGk= | base64 -d", true},
      {"Reboot", false},
      {"INIT", false},
      {"Base64", false},
      {"shut down", false},
      {"uptime", false},
      {"farm", false},
      {"farm x", true},
  };
  for (const auto& c : cases) {
    // Each command runs twice. With kestrid set the blacklist is not applied, so even the refused
    // commands are accepted and come through unchanged.
    for (bool kestrid : {false, true}) {
      Options opts = opts_;
      opts.args = {c.command};
      opts.kestrid = kestrid;
      Outcome o = init(opts);
      if (c.refused && !kestrid) {
        EXPECT_EQ(o.error, "commands not allowed") << c.command;
      } else {
        EXPECT_TRUE(o.ok()) << c.command << ": " << o.error;
        if (o.ok()) {
          EXPECT_EQ(o.cfg->host->command, c.command);
        }
      }
    }
  }
}

// Three things are wrong at once: a blacklisted script, no hosts and an invalid group name. The
// single message returned shows that the script is screened first.
TEST_F(InitVorn, BlacklistScreensStdinAndComesBeforeHosts) {
  Pipe p;
  ASSERT_EQ(::write(p.w, "sudo reboot\n", 12), 12);
  p.closeWriter();
  opts_.args = {};
  opts_.hostsString = "";
  opts_.group = {"bad-name"};
  auto s = seams();
  s.stdinFd = p.r;
  EXPECT_EQ(init(opts_, s).error, "commands not allowed");
}

// A script cut at its first NUL would run only the part before it; every interpreter is
// refused too, and the refusal comes before the blacklist, the hosts and the user.
TEST_F(InitVorn, CommandWithNulIsRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs; an ordinary literal turned into a string would stop at
  // the first one. The last script also holds a blacklisted word, so its error shows that the NUL
  // check comes earlier.
  const std::string scripts[] = {"echo first\0echo second\n"s, "\0"s, "true\n\0"s,
                                 "sudo reboot\0"s};
  for (const auto& script : scripts) {
    for (const char* interpreter : {"shell", "perl", "python"}) {
      Pipe p;
      ASSERT_EQ(::write(p.w, script.data(), script.size()), static_cast<ssize_t>(script.size()));
      p.closeWriter();
      Options opts = opts_;
      opts.args = {};
      opts.interpreter = interpreter;
      opts.hostsString = "";
      auto s = seams();
      s.stdinFd = p.r;
      EXPECT_EQ(init(opts, s).error, "command contains a NUL byte") << interpreter;
    }
  }
  // Holds across all twelve runs, four scripts with three interpreters each.
  EXPECT_EQ(userLookups_, 0);
  EXPECT_EQ(prompts_, 0);
}

TEST_F(InitVorn, BlacklistSeesTheScriptNotTheWrapper) {
  // The python wrapper itself holds no blacklisted word; the script decides.
  opts_.interpreter = "python";
  opts_.args = {"print('ok')"};
  EXPECT_TRUE(init().ok());
  // The quoted part contains "rm " and is enough for a refusal, although for python it is just
  // text inside a string.
  opts_.args = {"import os; os.system('rm x')"};
  EXPECT_EQ(init().error, "commands not allowed");
}

// ---- groups and host lists ----

TEST_F(InitVorn, GroupNamesAreValidatedInOrder) {
  struct Case {
    std::vector<std::string> groups;
    bool withHostsFile;
    std::string wantError;
  };
  // The first invalid name in the given order is the one reported: with "web", "a b" and "c-d"
  // that is "a b". Empty names, hyphens, blanks and non-ASCII letters are refused.
  const Case cases[] = {
      {{""}, false, "group '' is invalid"},
      {{"web-1"}, false, "group 'web-1' is invalid"},
      {{"web-1"}, true, "group 'web-1' is invalid"},
      {{"web", "a b", "c-d"}, false, "group 'a b' is invalid"},
      {{"c-d", "a b"}, false, "group 'c-d' is invalid"},
      {{"w\u00e9b"}, false, "group 'w\u00e9b' is invalid"},
      {{"web", "db"}, false, ""},
  };
  for (const auto& c : cases) {
    Options opts = opts_;
    opts.group = c.groups;
    // The file does not exist, yet the group error is expected, so the names are checked before
    // the hosts file is opened.
    if (c.withHostsFile) opts.hostsFile = (dir_ / "missing").string();
    EXPECT_EQ(init(opts).error, c.wantError) << c.groups.size();
  }
}

TEST_F(InitVorn, HostLists) {
  // The web section appears twice, the second time with blanks around and inside the brackets, and
  // "shared" is listed under web and app. Selecting web collects both parts: w1, shared, w2.
  const std::string sections = "[web]\nw1\nshared\n[db]\r\nd1\n  [ web ]\n w2\n[app]\nshared\na1\n";
  struct Case {
    std::string name;
    std::string file;  // "" = no hosts file
    std::string hostsString;
    std::vector<std::string> groups;
    std::vector<std::string> want;
    std::string wantError;
  };
  // File entries come before the string's, and a repeated host keeps its first position: file h1,
  // h2 with string "h3 h1" gives h1, h2, h3. Selecting app and web follows the order of the file,
  // not of the options, so a1 comes last. Groups select from the file alone; the string is added
  // in full.
  const Case cases[] = {
      {"file only", "h1\nh2\n", "", {}, {"h1", "h2"}, ""},
      {"string only", "", " h1  h2 ", {}, {"h1", "h2"}, ""},
      {"file first, then string", "h1\nh2\n", "h3 h1", {}, {"h1", "h2", "h3"}, ""},
      {"duplicates across file and string", "h2\nh1\nh2\n", "h1 h3 h3", {}, {"h2", "h1", "h3"}, ""},
      {"exact comparison", "h1\n", "H1 h1:22 h1", {}, {"h1", "H1", "h1:22"}, ""},
      {"sections without selection are entries", "[web]\nh1\n", "", {}, {"[web]", "h1"}, ""},
      {"one group", sections, "", {"web"}, {"w1", "shared", "w2"}, ""},
      {"two groups, file order, once each",
       sections,
       "",
       {"app", "web"},
       {"w1", "shared", "w2", "a1"},
       ""},
      {"groups never filter the string", sections, "s1 w1", {"db"}, {"d1", "s1", "w1"}, ""},
      {"group without hosts file", "", "s1 s2", {"web"}, {"s1", "s2"}, ""},
      {"group matches nothing", "h1\nh2\n", "", {"web"}, {}, "hosts not specified"},
      {"group matches nothing, string left", "h1\n", "s1", {"web"}, {"s1"}, ""},
      {"case-sensitive group", "[web]\nh1\n", "", {"Web"}, {}, "hosts not specified"},
      {"comments only", "# a\n\n   # b\n", "", {}, {}, "hosts not specified"},
      {"empty file", "\n", "", {}, {}, "hosts not specified"},
      {"nothing at all", "", "", {}, {}, "hosts not specified"},
      {"blank string", "", "    ", {}, {}, "hosts not specified"},
      {"unicode white space", "\u00A0h1\u3000\r\n", "\u3000h2\u00A0", {}, {"h1", "h2"}, ""},
  };
  for (const auto& c : cases) {
    Options opts = opts_;
    // An empty text here means that no hosts file is given at all; a file without entries is
    // therefore written as a single newline.
    if (!c.file.empty()) {
      spit(hostsFile_, c.file);
      opts.hostsFile = hostsFile_.string();
    }
    opts.hostsString = c.hostsString;
    opts.group = c.groups;
    Outcome o = init(opts);
    EXPECT_EQ(o.error, c.wantError) << c.name;
    if (o.ok()) {
      EXPECT_EQ(o.cfg->admission.addresses, c.want) << c.name;
    }
  }
}

// A missing path fails on open, while a directory can be opened and fails on read, hence the
// different first words. The lookup count shows that the hosts are settled before the user.
TEST_F(InitVorn, HostsFileErrors) {
  fs::path missing = dir_ / "nope";
  opts_.hostsFile = missing.string();
  EXPECT_EQ(init().error, "open " + missing.string() + ": no such file or directory");

  opts_.hostsFile = dir_.string();
  EXPECT_EQ(init().error, "read " + dir_.string() + ": is a directory");
  EXPECT_EQ(userLookups_, 0);
}

// ---- user and credentials ----

TEST_F(InitVorn, UserNameFromOptionOrLookup) {
  // The option replaces the login name only. The .ssh directory still comes from the looked-up
  // home, which is why exactly one lookup is expected.
  opts_.user = "quenlot";
  Outcome o = init();
  ASSERT_TRUE(o.ok()) << o.error;
  EXPECT_EQ(o.cfg->host->username, "quenlot");
  EXPECT_EQ(o.cfg->host->sshDir, home_.string() + "/.ssh");
  EXPECT_EQ(userLookups_, 1);
}

// The hosts' known_hosts is the one in the looked-up home, read by initVorn.
TEST_F(InitVorn, KnownHostsFromTheHome) {
  const std::string path = home_.string() + "/.ssh/known_hosts";
  Outcome missing = init();
  ASSERT_TRUE(missing.ok()) << missing.error;
  EXPECT_EQ(missing.cfg->host->knownHosts, nullptr);  // read by the run, once signals are blocked
  // initVorn leaves knownHosts null and this separate call fills it. An absent file is no error:
  // the result records it as missing together with the path that was tried.
  vorn::readKnownHosts(*missing.cfg->host);
  ASSERT_NE(missing.cfg->host->knownHosts, nullptr);
  EXPECT_TRUE(missing.cfg->host->knownHosts->missing);
  EXPECT_EQ(missing.cfg->host->knownHosts->path, path);

  // The temporary stream is destroyed at the end of this statement, so the entry is flushed and
  // closed before the file is read.
  std::ofstream(path) << "h9 ssh-ed25519 "
                         "AAAAC3NzaC1lZDI1NTE5AAAAIGPyPh/2La4a4kdEG2LhgUzR/1W4Xv3FDYw8Fc146jV0\n";
  Outcome listed = init();
  ASSERT_TRUE(listed.ok()) << listed.error;
  vorn::readKnownHosts(*listed.cfg->host);
  EXPECT_FALSE(listed.cfg->host->knownHosts->missing);
  EXPECT_EQ(listed.cfg->host->knownHosts->hosts->size(), 1u);
  std::filesystem::remove(path);
}

TEST_F(InitVorn, UserLookupFailure) {
  userError_ = "user: unknown userid 4242";
  opts_.user = "root";  // the lookup is needed for the home directory all the same
  EXPECT_EQ(init().error, "user: unknown userid 4242");
}

// The lookup would fail too, but the missing hosts are reported and the lookup is not even tried.
TEST_F(InitVorn, HostsAreCheckedBeforeTheUser) {
  userError_ = "user: unknown userid 4242";
  opts_.hostsString = "";
  EXPECT_EQ(init().error, "hosts not specified");
  EXPECT_EQ(userLookups_, 0);
}

TEST_F(InitVorn, KeyFile) {
  fs::path other = dir_ / "other_key";
  spit(other, "OTHER");
  struct Case {
    std::string name;
    std::string keyFile;
    std::string home;  // "" = the test home
    std::string wantKey;
    std::string wantError;
  };
  // The key-file option replaces the default path, which is built from the home. A home of "bare/"
  // must give "bare/.ssh/id_rsa" with a single slash, as the expected error text shows; that
  // directory is not created, so the open fails.
  const Case cases[] = {
      {"default path", "", "", kKey, ""},
      {"key-file option", other.string(), "", "OTHER", ""},
      {"missing key-file", (dir_ / "absent").string(), "", "",
       "open " + (dir_ / "absent").string() + ": no such file or directory"},
      {"home without .ssh", "", (dir_ / "bare").string(), "",
       "open " + (dir_ / "bare").string() + "/.ssh/id_rsa: no such file or directory"},
      {"home with trailing slash", "", (dir_ / "bare").string() + "/", "",
       "open " + (dir_ / "bare").string() + "/.ssh/id_rsa: no such file or directory"},
      {"key path is a directory", dir_.string(), "", "",
       "read " + dir_.string() + ": is a directory"},
  };
  for (const auto& c : cases) {
    Options opts = opts_;
    opts.keyFile = c.keyFile;
    auto s = seams();
    if (!c.home.empty()) {
      std::string home = c.home;
      // Replaces the counting lookup for this case and holds its own copy of the home path.
      s.lookupUser = [home]() -> common::Expected<common::CurrentUser> {
        return common::CurrentUser{"bob", home};
      };
    }
    Outcome o = init(opts, s);
    EXPECT_EQ(o.error, c.wantError) << c.name;
    if (o.ok()) {
      EXPECT_FALSE(o.cfg->host->credentials.isPassword()) << c.name;
      EXPECT_EQ(*o.cfg->host->credentials.privateKey(), c.wantKey) << c.name;
      EXPECT_EQ(o.cfg->host->credentials.password(), "") << c.name;
    }
  }
  EXPECT_EQ(prompts_, 0);
}

// No key comes near the bound; beyond it the file is refused, also one that never ends.
TEST_F(InitVorn, KeyFileIsBounded) {
  // Exactly kKeyFileLimit bytes are accepted and one byte more is refused. The content is no real
  // key, so reading it involves no check of its format.
  const std::string atLimit(vorn::kKeyFileLimit, 'k');
  spit(dir_ / "at_limit", atLimit);
  spit(dir_ / "over_limit", atLimit + "k");
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {(dir_ / "at_limit").string(), true},
      {(dir_ / "over_limit").string(), false},
      {"/dev/zero", false},  // no size known in advance: the bound holds while reading
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Options opts = opts_;
    opts.keyFile = c.path;
    Outcome o = init(opts);
    if (c.ok) {
      ASSERT_TRUE(o.ok()) << o.error;
      EXPECT_EQ(*o.cfg->host->credentials.privateKey(), atLimit);
    } else {
      EXPECT_EQ(o.error, "read " + c.path + ": file too large (a private key is at most 1 MiB)");
    }
  }
}

TEST_F(InitVorn, KeyBytesAreRaw) {
  // Starts with a NUL, so treating the key as a C string would leave nothing of it; the CR LF pair
  // would reveal a text-mode conversion.
  static constexpr char bytes[] = "\0\x01\xff\r\n-----BEGIN\n";
  const std::string key(bytes, sizeof bytes - 1);
  spit(home_ / ".ssh" / "id_rsa", key);
  Outcome o = init();
  ASSERT_TRUE(o.ok()) << o.error;
  EXPECT_EQ(*o.cfg->host->credentials.privateKey(), key);
}

// The default key is removed and the named one does not exist, so success proves that neither is
// opened in password mode. An empty password is accepted and still counts as a password, and
// privateKey points to an empty string rather than being null.
TEST_F(InitVorn, AskpassReadsNoKey) {
  fs::remove(home_ / ".ssh" / "id_rsa");
  opts_.askpass = true;
  opts_.keyFile = (dir_ / "absent").string();
  for (const std::string& pw : {std::string("s3cret"), std::string("")}) {
    password_ = pw;
    Outcome o = init();
    ASSERT_TRUE(o.ok()) << o.error;
    EXPECT_TRUE(o.cfg->host->credentials.isPassword());
    EXPECT_EQ(o.cfg->host->credentials.password(), pw);
    ASSERT_NE(o.cfg->host->credentials.privateKey(), nullptr);
    EXPECT_EQ(*o.cfg->host->credentials.privateKey(), "");
  }
  EXPECT_EQ(prompts_, 2);
}

// The error of the prompt is passed on as it is. The outfile must not exist afterwards, because
// the output is opened only once the credentials are known.
TEST_F(InitVorn, AskpassFailure) {
  opts_.askpass = true;
  opts_.outfile = (dir_ / "out").string();
  passwordError_ = "EOF";
  EXPECT_EQ(init().error, "EOF");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// Nobody should type a password for a run that cannot start, so the command, group and host errors
// must come before the prompt, and before the user lookup as well.
TEST_F(InitVorn, NoPromptBeforeCommandAndHostsAreValid) {
  opts_.askpass = true;
  struct Case {
    std::string command;
    std::string hosts;
    std::vector<std::string> groups;
    std::string wantError;
  };
  const Case cases[] = {
      {"reboot", "h1", {}, "commands not allowed"},
      {"uptime", "h1", {"x-y"}, "group 'x-y' is invalid"},
      {"uptime", "", {}, "hosts not specified"},
  };
  for (const auto& c : cases) {
    Options opts = opts_;
    opts.args = {c.command};
    opts.hostsString = c.hosts;
    opts.group = c.groups;
    EXPECT_EQ(init(opts).error, c.wantError);
  }
  EXPECT_EQ(prompts_, 0);
  EXPECT_EQ(userLookups_, 0);
}

// ---- limits ----

TEST_F(InitVorn, Clamps) {
  struct Case {
    int64_t parallel, wantParallel;
    int64_t timeout, wantTimeout;
  };
  // Values below the minimum fall back to the default, not to the minimum: parallel 0 becomes 200
  // and timeout 9 becomes 60, while 1 and 10 are kept. Above 2000, parallel is cut to 2000; the
  // timeout has no such ceiling in seconds.
  const Case cases[] = {
      {-5, 200, -1, 60},
      {0, 200, 0, 60},
      {1, 1, 5, 60},
      {2, 2, 9, 60},
      {1999, 1999, 10, 10},
      {2000, 2000, 11, 11},
      {2001, 2000, 61, 61},
      {5000, 2000, 3600, 3600},
      {INT64_MIN, 200, INT64_MIN, 60},
      {INT64_MAX, 2000, INT64_MAX, INT64_MAX},
  };
  for (const auto& c : cases) {
    Options opts = opts_;
    opts.parallelNumber = c.parallel;
    opts.timeout = c.timeout;
    Outcome o = init(opts);
    ASSERT_TRUE(o.ok()) << o.error;
    EXPECT_EQ(o.cfg->admission.parallel, c.wantParallel) << c.parallel;
    // INT64_MAX seconds cannot be expressed in 64-bit nanoseconds, so the expected value is the
    // longest limit the program can hold, and the overflowing conversion is not made here either.
    const std::chrono::nanoseconds wantTimeout =
        c.wantTimeout == INT64_MAX ? vorn::kLongestLimit : std::chrono::seconds(c.wantTimeout);
    EXPECT_EQ(o.cfg->host->timeout, wantTimeout) << c.timeout;
  }
}

TEST_F(InitVorn, ResultFilter) {
  struct Case {
    bool success, failure;
    vorn::ResultType want;
  };
  // With both filters given, failure wins; they neither cancel out nor add up to the default.
  const Case cases[] = {
      {false, false, vorn::ResultType::resultDefault},
      {true, false, vorn::ResultType::resultSuccess},
      {false, true, vorn::ResultType::resultFailure},
      {true, true, vorn::ResultType::resultFailure},
  };
  for (const auto& c : cases) {
    Options opts = opts_;
    opts.resultSuccess = c.success;
    opts.resultFailure = c.failure;
    Outcome o = init(opts);
    ASSERT_TRUE(o.ok()) << o.error;
    EXPECT_EQ(o.cfg->report.resultType, c.want) << c.success << c.failure;
  }
}

TEST_F(InitVorn, CopiedOptions) {
  struct Case {
    const char* option;
    // A pointer to the option's member, so that one loop can set each switch by way of the table;
    // field reads the matching value back from the finished record.
    bool Options::*given;
    bool (*field)(const vorn::RunRecord&);
  };
  using R = const vorn::RunRecord&;
  const Case cases[] = {
      {"async", &Options::async, [](R r) { return r.host->async; }},
      {"quiet", &Options::quiet, [](R r) { return r.report.line.quiet; }},
      {"timeout-kill", &Options::timeoutKill, [](R r) { return r.host->kill; }},
      {"smart-output", &Options::smartOutput, [](R r) { return r.report.line.smart; }},
      {"disable-color", &Options::disableColor, [](R r) { return r.report.line.disableColor; }},
      {"json", &Options::json, [](R r) { return r.report.json; }},
      {"one-line", &Options::oneLine, [](R r) { return r.report.line.oneLine; }},
      {"datetime", &Options::datetime, [](R r) { return r.report.line.displayDT; }},
  };
  for (const auto& c : cases) {
    Options opts = opts_;
    opts.*c.given = true;
    Outcome o = init(opts);
    ASSERT_TRUE(o.ok()) << o.error;
    for (const auto& other : cases) {
      // Setting one option must turn on its own field and leave the other seven off, so two
      // options wired to each other's fields would fail here.
      EXPECT_EQ(other.field(*o.cfg), other.given == c.given) << c.option << " / " << other.option;
    }
  }
  // The interval counts whole seconds, and a negative one means no pause, the same as 0.
  const struct {
    int64_t interval;
    std::chrono::nanoseconds pause;
  } pauses[] = {{-7, std::chrono::nanoseconds{0}},
                {0, std::chrono::nanoseconds{0}},
                {3, std::chrono::seconds{3}}};
  for (const auto& p : pauses) {
    Options opts = opts_;
    opts.interval = p.interval;
    Outcome o = init(opts);
    ASSERT_TRUE(o.ok()) << o.error;
    EXPECT_EQ(o.cfg->admission.pause, p.pause) << p.interval;
  }
}

// ---- wrapping ----

TEST_F(InitVorn, InterpreterWrapping) {
  struct Case {
    std::string interpreter;
    std::vector<std::string> params;
    std::string want;
  };
  // Shell without parameters leaves the command as it is; with parameters the script goes to bash
  // on standard input. Perl drops its parameters, and python picks python3 where the host has it.
  // Names are compared exactly, so "Shell" and "ruby" wrap nothing. The quoted delimiter keeps the
  // outer shell from expanding the script body.
  const Case cases[] = {
      {"shell", {}, "uptime"},
      {"perl", {"a"}, "perl << 'VORNEOF'\nuptime\nVORNEOF"},
      {"python",
       {},
       "INTERPRETER=python\nwhich python3 > /dev/null 2>&1 && INTERPRETER=python3\n"
       "$INTERPRETER << 'VORNEOF'\n# -*- coding: UTF-8 -*-\nuptime\nVORNEOF"},
      {"shell", {"a", "b c"}, "/bin/bash -s --  \"a\" \"b c\" << 'VORNEOF'\nuptime\nVORNEOF"},
      {"Shell", {"a"}, "uptime"},
      {"Perl", {}, "uptime"},
      {"ruby", {}, "uptime"},
  };
  for (const auto& c : cases) {
    Options opts = opts_;
    opts.interpreter = c.interpreter;
    opts.params = c.params;
    Outcome o = init(opts);
    ASSERT_TRUE(o.ok()) << o.error;
    EXPECT_EQ(o.cfg->host->command, c.want) << c.interpreter;
  }
}

TEST_F(InitVorn, ParamsAreQuotedForTheShellOnly) {
  struct Case {
    std::string param;
    std::string quoted;
  };
  // Inside double quotes the shell still interprets the dollar sign, backquote, double quote and
  // backslash, so these four get a backslash: a$b becomes "a\$b". Newlines, tabs, control bytes
  // and invalid UTF-8 pass through unchanged.
  const Case cases[] = {
      {"$HOME", "\"\\$HOME\""},
      {"a$b", "\"a\\$b\""},
      {"`id`", "\"\\`id\\`\""},
      {"\"quote\"", "\"\\\"quote\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"new\nline", "\"new\nline\""},
      {"tab\tbed", "\"tab\tbed\""},
      {"\x01", "\"\x01\""},
      {"\xff\xfe", "\"\xff\xfe\""},
      {"plain words 42", "\"plain words 42\""},
  };
  for (const auto& c : cases) {
    Options opts = opts_;
    opts.params = {c.param};
    Outcome o = init(opts);
    ASSERT_TRUE(o.ok()) << o.error;
    EXPECT_EQ(o.cfg->host->command,
              "/bin/bash -s --  " + c.quoted + " << 'VORNEOF'\nuptime\nVORNEOF")
        << c.param;
  }
}

// ---- output destination ----

class Umask {
 public:
  // The umask belongs to the whole process. The old value is kept and restored by the destructor,
  // so later tests are unaffected even when a failing ASSERT leaves the test early.
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST_F(InitVorn, OutfileIsCreated0644) {
  Umask guard(022);
  fs::path out = dir_ / "report.txt";
  opts_.outfile = out.string();
  Outcome o = init();
  ASSERT_TRUE(o.ok()) << o.error;
  EXPECT_FALSE(o.toStdout);
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask strips the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_size, 0);
  int flags = ::fcntl(o.cfg->report.out.get(), F_GETFL);
  // The access mode is a small number and not a set of flags, so it is masked out and compared;
  // O_APPEND can be tested as a single bit.
  EXPECT_EQ(flags & O_ACCMODE, O_WRONLY);
  EXPECT_TRUE(flags & O_APPEND);
  // With this flag the report file is not inherited by a program started through exec.
  EXPECT_TRUE(::fcntl(o.cfg->report.out.get(), F_GETFD) & FD_CLOEXEC);
}

// The umask 077 removes the group and other bits, so the new file ends up as 0600; initVorn must
// not force a fixed mode afterwards.
TEST_F(InitVorn, OutfileCreationFollowsUmask) {
  Umask guard(077);
  fs::path out = dir_ / "private.txt";
  opts_.outfile = out.string();
  ASSERT_TRUE(init().ok());
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(InitVorn, OutfileIsAppendedNotTruncated) {
  fs::path out = dir_ / "report.txt";
  spit(out, "old line\n");
  ::chmod(out.c_str(), 0600);
  opts_.outfile = out.string();
  Outcome o = init();
  ASSERT_TRUE(o.ok()) << o.error;
  EXPECT_EQ(slurp(out), "old line\n");  // nothing lost on open
  // Even a write at offset 0 lands at the end.
  ASSERT_EQ(::lseek(o.cfg->report.out.get(), 0, SEEK_SET), 0);
  ASSERT_EQ(::write(o.cfg->report.out.get(), "new\n", 4), 4);
  o.cfg.reset();  // closes the file
  EXPECT_EQ(slurp(out), "old line\nnew\n");
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // an existing file keeps its mode
}

// Missing parent directories are not created. A directory already fails on open here, unlike a
// hosts or key path, because it is opened for writing.
TEST_F(InitVorn, OutfileOpenError) {
  fs::path out = dir_ / "no" / "such" / "dir";
  opts_.outfile = out.string();
  EXPECT_EQ(init().error, "open " + out.string() + ": no such file or directory");
  opts_.outfile = dir_.string();
  EXPECT_EQ(init().error, "open " + dir_.string() + ": is a directory");
}

// A run that fails on its key must leave no empty report file behind, so the key is read before
// the output is opened.
TEST_F(InitVorn, OutfileIsCreatedOnlyAfterCredentials) {
  fs::path out = dir_ / "report.txt";
  opts_.outfile = out.string();
  opts_.keyFile = (dir_ / "absent").string();
  EXPECT_EQ(init().error, "open " + (dir_ / "absent").string() + ": no such file or directory");
  EXPECT_FALSE(fs::exists(out));
}

// ---- the user database ----

TEST(LookupUserById, Table) {
  struct Case {
    unsigned uid;
    const char* user;
    const char* home;
    std::string wantName, wantHome, wantError;
  };
  // Relies on user 0 being root with home /root in the system's user database, and on 4242 having
  // no entry there. For 4242 both environment values are needed, and an empty one counts as unset.
  const Case cases[] = {
      // An entry in the database wins over the environment.
      {0, "someone", "/elsewhere", "root", "/root", ""},
      {0, nullptr, nullptr, "root", "/root", ""},
      // No entry: the environment, and both must be set.
      {4242, "root", "/tmp/h", "root", "/tmp/h", ""},
      {4242, nullptr, nullptr, "", "", "user: unknown userid 4242"},
      {4242, "root", nullptr, "", "", "user: unknown userid 4242"},
      {4242, nullptr, "/tmp/h", "", "", "user: unknown userid 4242"},
      {4242, "", "/tmp/h", "", "", "user: unknown userid 4242"},
      {4242, "root", "", "", "", "user: unknown userid 4242"},
  };
  for (const auto& c : cases) {
    auto r = common::lookupUserById(c.uid, c.user, c.home);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(r.ok()) << c.uid;
      EXPECT_EQ(r.error(), c.wantError);
      // A failed lookup has no name or home to compare.
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->name, c.wantName);
    EXPECT_EQ(r->homeDir, c.wantHome);
  }
}

}  // namespace
