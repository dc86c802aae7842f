#include "report/split.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "common/fd.hpp"
#include "common/hosts.hpp"
#include "fixtures.hpp"
#include "hostset/safe_name.hpp"

namespace vornreport {
namespace {

namespace fs = std::filesystem;
using testing::array;
using testing::R;
using testing::runOn;

// The index shares the directory with the hosts' files: no address may be given its name.
TEST(SafeName, NeverTheIndexName) {
  for (const char* address : {"%index", "index", "%", "", "%25index", ".index"}) {
    EXPECT_NE(hostset::safeName(address), kIndexName) << address;
  }
}

class SplitDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn-report-split.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ / "out";
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::set<std::string> listing() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename());
    return out;
  }

  fs::path root_, dir_;
};

TEST_F(SplitDir, WritesEachHostsOutputInsideDir) {
  const std::string input = array({{"web1", true, 0, "one\n"},
                                   {"../escape", false, 1, "two"},
                                   {"a/b", true, 0, ""},
                                   {"..", true, 0, "dots"}});
  auto got = runOn(input, {"--split", dir_.string()});
  ASSERT_EQ(got.status, 1) << got.err;
  EXPECT_EQ(listing(), (std::set<std::string>{"web1", "%2E.%2Fescape", "a%2Fb", "%2E.", "%index"}));
  EXPECT_EQ(slurp(dir_ / "web1"), "one\n");
  EXPECT_EQ(slurp(dir_ / "%2E.%2Fescape"), "two");
  EXPECT_EQ(slurp(dir_ / "a%2Fb"), "");
  EXPECT_FALSE(fs::exists(root_ / "escape"));
}

// The output files hold what the hosts printed, nothing of vorn's own texts: a host vorn never
// ran the command on has no file, one cut at its deadline has what it printed until then. The
// index lists every host in record order, with its outcome and, for those without a file, vorn's
// text in its place.
TEST_F(SplitDir, OutputFilesHoldOnlyWhatTheHostsPrinted) {
  const std::string input = array({
      {"ok", true, 0, "fine\n"},
      {"bad", false, 3, "oops"},
      {"noexit", false, 0, ""},
      {"refused", false, -1, "dial tcp 10.0.0.1:22: connect: connection refused"},
      {"login", false, -2, "ssh: handshake failed: ssh: unable to authenticate"},
      {"slowlogin", false, -3, "timed out. exited with connect", 0, 0, 10, true},
      {"slow", false, -4, "partial\ntimed out.", 0, 0.1, 10},
      {"silent", false, -4, "timed out.", 0, 0.1, 10},
      {"justintime", true, -4, "done\ntimed out.", 0, 0.1, 10},
      {"cut", false, -5, "killed by signal", 0, 0, 5, true},
      {"waiting", false, -5, "killed by signal", 5, 0, 5, true},
      {"nokey", false, -6, "ssh: no key found\nsee -K"},
      {"[::1]:22", false, -1, "dial tcp [::1]:22: connect: connection refused"},
  });
  auto got = runOn(input, {"--split", dir_.string()});
  ASSERT_EQ(got.status, 1) << got.err;
  EXPECT_EQ(listing(), (std::set<std::string>{"ok", "bad", "noexit", "slow", "silent", "justintime",
                                              "%index"}));
  EXPECT_EQ(slurp(dir_ / "ok"), "fine\n");
  EXPECT_EQ(slurp(dir_ / "bad"), "oops");
  EXPECT_EQ(slurp(dir_ / "noexit"), "");
  EXPECT_EQ(slurp(dir_ / "slow"), "partial");
  EXPECT_EQ(slurp(dir_ / "silent"), "");
  EXPECT_EQ(slurp(dir_ / "justintime"), "done");
  EXPECT_EQ(slurp(dir_ / "%index"),
            "ok\tsucceeded\n"
            "bad\texit 3\n"
            "noexit\tno exit status (0)\n"
            "refused\tconnection refused or unreachable (-1)\t"
            "\"dial tcp 10.0.0.1:22: connect: connection refused\"\n"
            "login\tssh handshake or login failed (-2)\t"
            "\"ssh: handshake failed: ssh: unable to authenticate\"\n"
            "slowlogin\ttimed out while connecting (-3)\t\"timed out. exited with connect\"\n"
            "slow\ttimed out while running (-4)\n"
            "silent\ttimed out while running (-4)\n"
            "justintime\tsucceeded, then timed out while running (-4)\n"
            "cut\tcancelled by a signal (-5)\t\"killed by signal\"\n"
            "waiting\tcancelled before starting (-5)\t\"killed by signal\"\n"
            "nokey\tcould not connect (other error) (-6)\t\"ssh: no key found\\nsee -K\"\n"
            "%5B::1%5D:22\tconnection refused or unreachable (-1)\t"
            "\"dial tcp [::1]:22: connect: connection refused\"\n");
}

// --overwrite makes the directory this report's: a file left under the name of a host that has
// none now would pass for its output, so it goes. The index is a planned name like the others.
TEST_F(SplitDir, OverwriteLeavesNoOutputOfAnEarlierReport) {
  fs::create_directory(dir_);
  std::ofstream(dir_ / "h1") << "old output";
  std::ofstream(dir_ / "%index") << "old index";
  const std::string input = array({{"h1", false, -1, "dial tcp: refused"}, {"h2", true, 0, "new"}});
  auto got = runOn(input, {"--split", dir_.string()});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.err, "vorn-report: " + (dir_ / "h1").string() +
                         " (and 1 more) already exists; nothing written (--overwrite replaces "
                         "files)\n");
  got = runOn(input, {"--split", dir_.string(), "--overwrite"});
  EXPECT_EQ(got.status, 1) << got.err;
  EXPECT_EQ(listing(), (std::set<std::string>{"h2", "%index"}));
  EXPECT_EQ(slurp(dir_ / "%index"),
            "h1\tconnection refused or unreachable (-1)\t\"dial tcp: refused\"\n"
            "h2\tsucceeded\n");
}

TEST_F(SplitDir, SameHostInSeveralRuns) {
  const std::string input = array({{"h", false, 1, "first"}}) + array({{"h", true, 0, "second"}});
  auto got = runOn(input, {"--all-runs", "--split", dir_.string()});
  ASSERT_EQ(got.status, 1) << got.err;
  EXPECT_EQ(slurp(dir_ / "h"), "first");
  EXPECT_EQ(slurp(dir_ / "h~2"), "second");
  EXPECT_EQ(slurp(dir_ / "%index"), "h\texit 1\nh~2\tsucceeded\n");
}

// An existing file stops the whole split before anything is written or printed; --overwrite
// replaces it, but a symbolic link planted in the directory is never followed.
TEST_F(SplitDir, NoSilentClobbering) {
  fs::create_directory(dir_);
  std::ofstream(dir_ / "b") << "precious";
  const std::string input = array({{"a", true, 0, "new a"}, {"b", true, 0, "new b"}});
  const fs::path list = root_ / "failed.txt", svg = root_ / "t.svg";
  auto got = runOn(input, {"--split", dir_.string(), "--failed", list, "--timeline", svg});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_FALSE(fs::exists(list));
  EXPECT_FALSE(fs::exists(svg));
  EXPECT_EQ(got.err, "vorn-report: " + (dir_ / "b").string() +
                         " already exists; nothing written (--overwrite replaces files)\n");
  EXPECT_EQ(listing(), std::set<std::string>{"b"});
  EXPECT_EQ(slurp(dir_ / "b"), "precious");

  got = runOn(input, {"--split", dir_.string(), "--overwrite"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(slurp(dir_ / "b"), "new b");

  const fs::path outside = root_ / "outside";
  std::ofstream(outside) << "keep";
  fs::remove(dir_ / "a");
  fs::create_symlink(outside, dir_ / "a");
  got = runOn(input, {"--split", dir_.string(), "--overwrite"});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(slurp(outside), "keep");
}

TEST_F(SplitDir, RetryListHasEveryFailedHostOnce) {
  const fs::path list = root_ / "failed.txt";
  const std::string input =
      array({{"ok1", true, 0, ""}, {"bad:2222", false, 1, ""}, {"[::1]:22", false, -1, "x"}}) +
      array({{"bad:2222", false, -4, ""}, {"web 1", false, -5, ""}});
  auto got = runOn(input, {"--all-runs", "--failed", list.string()});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(slurp(list), "bad:2222\n[::1]:22\nweb 1\n");
  got = runOn(array({{"ok1", true, 0, ""}}), {"--failed", list.string()});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(slurp(list), "");
}

// A hosts file has no escapes: vorn -h cuts it at line feeds, trims white space at both ends of a
// line and skips empty lines and comments. A failed address that would not read back as itself
// (a line feed would even make two hosts of it) is left out of the retry list and named; the
// others are still written, the report still printed, and the exit status says the list is not
// whole.
TEST_F(SplitDir, RetryListLeavesOutWhatAHostsFileCannotHold) {
  const fs::path list = root_ / "failed.txt";
  const std::vector<std::string> kept = {"good1", "in side", "a\rb", "tab\tinside", "g[1]"};
  const std::vector<R> records = {
      {"good1", false, 1, ""},    {"web1\nevil.example.com", false, 1, ""},
      {" lead", false, -1, ""},   {"in side", false, 1, ""},
      {"trail\t", false, -1, ""}, {"a\rb", false, 1, ""},
      {"#comment", false, 1, ""}, {"tab\tinside", false, 1, ""},
      {"", false, 1, ""},         {"nbsp\u00a0", false, 1, ""},
      {"g[1]", false, 1, ""},     {"fine", true, 0, ""},
  };
  auto got = runOn(array(records), {"-s", "--failed", list.string()});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.out.substr(0, 10), "12 hosts: ") << got.out;
  const std::string head = "vorn-report: " + list.string() + ": left out ";
  EXPECT_EQ(
      got.err,
      head + "\"web1\\nevil.example.com\": vorn -h reads no address that holds a line feed\n" +
          head + "\" lead\": vorn -h reads no address that begins or ends with white space\n" +
          head + "\"trail\\t\": vorn -h reads no address that begins or ends with white space\n" +
          head + "\"#comment\": vorn -h reads no address that begins with \"#\"\n" + head +
          "\"\": vorn -h reads no address that is empty\n" + head +
          "\"nbsp\\u00a0\": vorn -h reads no address that begins or ends with white space\n");
  EXPECT_EQ(common::SplitHostsString(slurp(list), "\n"), kept);
}

// With --overwrite only regular files are replaced. Opening a FIFO named like a host to write
// waits for a reader (one waits here, so that a write into it shows); a directory, a symbolic
// link or a device is no output file either. Nothing at all is written.
TEST_F(SplitDir, OverwriteReplacesOnlyRegularFiles) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const std::vector<Case> cases = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"symbolic link", [this](const fs::path& p) { fs::create_symlink(root_ / "elsewhere", p); }},
  };
  const std::string input = array({{"a", true, 0, "new a"}, {"b", true, 0, "new b"}});
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path dir = root_ / ("out" + std::to_string(i)), list = root_ / "failed.txt";
    fs::create_directory(dir);
    cases[i].plant(dir / "b");
    common::UniqueFd reader(::open((dir / "b").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    auto got = runOn(input, {"--split", dir.string(), "--overwrite", "--failed", list.string()});
    EXPECT_EQ(got.status, 2) << cases[i].what;
    EXPECT_EQ(got.out, "") << cases[i].what;
    EXPECT_EQ(got.err,
              "vorn-report: " + (dir / "b").string() + " is not a regular file; nothing written\n")
        << cases[i].what;
    EXPECT_FALSE(fs::exists(dir / "a")) << cases[i].what;
    EXPECT_FALSE(fs::exists(list)) << cases[i].what;
    EXPECT_FALSE(fs::exists(root_ / "elsewhere")) << cases[i].what;
    if (reader.valid() && fs::is_fifo(dir / "b")) {
      char buf[16];
      EXPECT_LE(::read(reader.get(), buf, sizeof buf), 0) << cases[i].what;
    }
  }
}

}  // namespace
}  // namespace vornreport
