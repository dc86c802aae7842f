/*
 * Checks a file replacement done in two stages: ReplacedFile::create makes a new file beside the
 * old one, and commit writes the text and puts it under the final name. Until commit, readers of
 * the name see the old content, and an object destroyed without it takes its new file away. Each
 * test works in its own directory, handed over as an open descriptor plus a bare name.
 */
#include "vornx/replaced_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fd.hpp"
#include "vornx/tests/temp_dir.hpp"

namespace vornx {
namespace {

std::string contents(const std::filesystem::path& p) {
  return testing::TempDir::read(p);
}

// Sorted because a directory is listed in no fixed order.
std::vector<std::string> names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the permission bits and drops the file type, so the result compares directly with 0640.
mode_t modeOf(const std::filesystem::path& p) {
  struct stat info {};
  EXPECT_EQ(::stat(p.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// tmp must come before fd, which opens its path; on destruction the descriptor is then closed
// before the directory object goes.
struct Dir {
  testing::TempDir tmp;
  common::UniqueFd fd{::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  std::filesystem::path operator/(const std::string& name) const { return tmp.path() / name; }
};

TEST(ReplacedFile, TheOldFileStaysWholeUntilTheNewOneIsPutInPlace) {
  Dir dir;
  dir.tmp.write("list", "old1\nold2\n");
  ::chmod((dir / "list").c_str(), 0640);
  // The third argument is only the name to show: no directory "somewhere" exists, and the file is
  // still found through the descriptor.
  auto file = ReplacedFile::create(dir.fd.get(), "list", "somewhere/list");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->path(), "somewhere/list");
  // Takes 65536 bytes of room, far more than the 4 committed, so leftover space would show in the
  // content check below.
  ASSERT_TRUE(file->reserve(1 << 16));
  EXPECT_EQ(contents(dir / "list"), "old1\nold2\n");
  EXPECT_EQ(names(dir.tmp.path()).size(), 2U);  // the list and the new one beside it
  ASSERT_TRUE(file->commit("new\n"));
  EXPECT_EQ(contents(dir / "list"), "new\n");  // the room taken is given back
  // The new file takes over the old one's mode.
  EXPECT_EQ(modeOf(dir / "list"), 0640U);
  EXPECT_EQ(names(dir.tmp.path()), std::vector<std::string>{"list"});
}

TEST(ReplacedFile, OneNeverPutInPlaceLeavesNothingBehind) {
  Dir dir;
  dir.tmp.write("list", "old\n");
  {
    auto file = ReplacedFile::create(dir.fd.get(), "list", "list");
    ASSERT_TRUE(file) << file.error();
    // Both objects end with this block; the new file must be removed once, by the one that now
    // owns it.
    auto moved = std::move(*file);  // the moved-from one removes nothing
  }
  EXPECT_EQ(contents(dir / "list"), "old\n");
  EXPECT_EQ(names(dir.tmp.path()), std::vector<std::string>{"list"});
}

TEST(ReplacedFile, ANewFileIsMadeWithTheUsualMode) {
  Dir dir;
  // A fixed mask makes the expected mode certain: 0666 without 022 is 0644. It is restored before
  // the assertions, since a failed one returns and would leave the mask to later tests.
  const mode_t mask = ::umask(022);
  auto file = ReplacedFile::create(dir.fd.get(), "fresh", "fresh");
  ::umask(mask);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->commit(""));
  EXPECT_EQ(contents(dir / "fresh"), "");
  EXPECT_EQ(modeOf(dir / "fresh"), 0644U);
}

TEST(ReplacedFile, ALinkAtTheNameIsReplacedNotFollowed) {
  Dir dir;
  dir.tmp.write("target", "kept\n");
  std::filesystem::create_symlink(dir / "target", dir / "list");
  auto file = ReplacedFile::create(dir.fd.get(), "list", "list");
  ASSERT_TRUE(file) << file.error();
  // Putting the new file in place swaps the directory entry, which here is the link itself, so its
  // target keeps its text.
  ASSERT_TRUE(file->commit("new\n"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "list"));
  EXPECT_EQ(contents(dir / "list"), "new\n");
  EXPECT_EQ(contents(dir / "target"), "kept\n");
}

}  // namespace
}  // namespace vornx
