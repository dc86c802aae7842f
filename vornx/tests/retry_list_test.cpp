/*
 * Checks how the addresses of failed hosts are saved from a run's records. RetryList::check
 * reports an unusable path early, prepare readies the replacement, and write picks the records
 * without success and puts one address on each line. Until write is called the previous list stays
 * as it was.
 */
#include "vornx/retry_list.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vornx/tests/temp_dir.hpp"

namespace vornx {
namespace {

std::string contents(const std::filesystem::path& p) {
  return testing::TempDir::read(p);
}

// Only the first record is marked successful; the other two keep the default and count as failed.
// The expected list is therefore web02:22 and [::1]:22, in record order.
std::vector<results::Record> records() {
  std::vector<results::Record> out(3);
  out[0].address = "web01:22";
  out[0].success = true;
  out[1].address = "web02:22";
  out[2].address = "[::1]:22";
  return out;
}

TEST(RetryList, WhatCannotBeWrittenIsToldBeforeTheRun) {
  testing::TempDir dir;
  struct Case {
    std::string path;
    std::string error;
  };
  // The directory itself serves as a path that exists but cannot be written as a file.
  const std::string d = dir.path().string();
  const Case cases[] = {
      {"/nonexistent-dir/failed.txt", "open /nonexistent-dir/failed.txt: no such file or directory"},
      {d, "open " + d + ": is a directory"},
      {d + "/new.txt", ""},
      {"/dev/null", ""},
  };
  for (const Case& c : cases) {
    const common::Status st = RetryList::check(c.path);
    EXPECT_EQ(st.error(), c.error) << c.path;
  }
}

TEST(RetryList, TheListIsReplacedOnlyWhenWritten) {
  testing::TempDir dir;
  const std::string path = dir.write("failed.txt", "web01:22\nweb02:22\n");
  {
    auto list = RetryList::prepare(path);
    ASSERT_TRUE(list) << list.error();
    // A run refused or cut off after this point: the old list is still there, alone.
  }
  // The first list was prepared but not written, so the old text must survive and, as the count of
  // 1 shows, no second file may remain.
  EXPECT_EQ(contents(path), "web01:22\nweb02:22\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  auto list = RetryList::prepare(path);
  ASSERT_TRUE(list) << list.error();
  ASSERT_TRUE(list->write(records()));
  // web01 was in the old list and has now succeeded, so it must be gone: the list is replaced, not
  // added to.
  EXPECT_EQ(contents(path), "web02:22\n[::1]:22\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(RetryList, ThroughALinkTheFileItLeadsToIsReplaced) {
  testing::TempDir dir;
  const std::string target = dir.write("lists/failed.txt", "old\n");
  const std::filesystem::path link = dir.path() / "failed.txt";
  std::filesystem::create_symlink(target, link);
  auto list = RetryList::prepare(link.string());
  ASSERT_TRUE(list) << list.error();
  ASSERT_TRUE(list->write(records()));
  // The link is kept and the file in lists/ is replaced, so a list reached through a link stays
  // where its owner put it.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contents(target), "web02:22\n[::1]:22\n");
}

TEST(RetryList, NoFileIsWrittenToAsItIs) {
  // A device cannot be swapped for a new file, so the list goes straight into it.
  auto list = RetryList::prepare("/dev/null");
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->write(records()));
}

}  // namespace
}  // namespace vornx
