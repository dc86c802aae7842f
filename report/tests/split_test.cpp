#include "report/split.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "fixtures.hpp"

namespace vornreport {
namespace {

namespace fs = std::filesystem;
using testing::array;
using testing::R;
using testing::runOn;

TEST(SafeName, StaysInsideAndIsUnique) {
  struct Case {
    const char* address;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"web01.example.com", "web01.example.com"},
      {"10.0.0.1:2201", "10.0.0.1:2201"},
      {"[::1]:22", "%5B::1%5D:22"},
      {"a/b", "a%2Fb"},
      {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
      {"..", "%2E."},
      {".", "%2E"},
      {".hidden", "%2Ehidden"},
      {"a b", "a%20b"},
      {"a%2Fb", "a%252Fb"},
      {"x~2", "x%7E2"},
      {"h\xc3\xa9", "h%C3%A9"},
      {"", "%"},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    EXPECT_EQ(safeName(c.address), c.name) << c.address;
    EXPECT_EQ(safeName(c.address).find('/'), std::string::npos);
    names.insert(safeName(c.address));
  }
  EXPECT_EQ(names.size(), cases.size());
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
  EXPECT_EQ(listing(), (std::set<std::string>{"web1", "%2E.%2Fescape", "a%2Fb", "%2E."}));
  EXPECT_EQ(slurp(dir_ / "web1"), "one\n");
  EXPECT_EQ(slurp(dir_ / "%2E.%2Fescape"), "two");
  EXPECT_EQ(slurp(dir_ / "a%2Fb"), "");
  EXPECT_FALSE(fs::exists(root_ / "escape"));
}

TEST_F(SplitDir, SameHostInSeveralRuns) {
  const std::string input = array({{"h", false, 1, "first"}}) + array({{"h", true, 0, "second"}});
  auto got = runOn(input, {"--all-runs", "--split", dir_.string()});
  ASSERT_EQ(got.status, 1) << got.err;
  EXPECT_EQ(slurp(dir_ / "h"), "first");
  EXPECT_EQ(slurp(dir_ / "h~2"), "second");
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

}  // namespace
}  // namespace vornreport
