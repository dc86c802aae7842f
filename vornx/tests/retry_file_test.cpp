/*
 * Checks how a list of hosts to retry is written to a path the user chose. RetryFile::check tells
 * in advance whether the path can be written, prepare gets the new list ready, and write puts the
 * given text in place. A prepared list that is dropped unwritten leaves the old one untouched.
 */
#include "vornx/retry_file.hpp"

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

const std::string kList = "web02:22\n[::1]:22\n";

TEST(RetryFile, WhatCannotBeWrittenIsToldBeforeTheRun) {
  testing::TempDir dir;
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string d = dir.path().string();
  const Case cases[] = {
      {"/nonexistent-dir/failed.txt", "open /nonexistent-dir/failed.txt: no such file or directory"},
      {d, "open " + d + ": is a directory"},
      {d + "/new.txt", ""},
      {"/dev/null", ""},
  };
  // A good status has an empty error, so one comparison covers both outcomes.
  for (const Case& c : cases) {
    const common::Status st = RetryFile::check(c.path);
    EXPECT_EQ(st.error(), c.error) << c.path;
  }
}

TEST(RetryFile, TheListIsReplacedOnlyWhenWritten) {
  testing::TempDir dir;
  const std::string path = dir.write("failed.txt", "web01:22\nweb02:22\n");
  {
    auto list = RetryFile::prepare(path);
    ASSERT_TRUE(list) << list.error();
    // A run refused or cut off after this point: the old list is still there, alone.
  }
  EXPECT_EQ(contents(path), "web01:22\nweb02:22\n");
  // A default directory_iterator is the end, so this counts the entries: 1 means that no half-made
  // file is left beside the list.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  auto list = RetryFile::prepare(path);
  ASSERT_TRUE(list) << list.error();
  ASSERT_TRUE(list->write(kList));
  EXPECT_EQ(contents(path), kList);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(RetryFile, ThroughALinkTheFileItLeadsToIsReplaced) {
  testing::TempDir dir;
  const std::string target = dir.write("lists/failed.txt", "old\n");
  // Link and target sit in different directories, so the link has to be resolved first; replacing
  // the name as given would destroy the link and leave the old list behind it.
  const std::filesystem::path link = dir.path() / "failed.txt";
  std::filesystem::create_symlink(target, link);
  auto list = RetryFile::prepare(link.string());
  ASSERT_TRUE(list) << list.error();
  ASSERT_TRUE(list->write(kList));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contents(target), kList);
}

TEST(RetryFile, NoFileIsWrittenToAsItIs) {
  // /dev/null is a device, not a regular file: it must be written directly, as replacing it would
  // put a plain file in its place.
  auto list = RetryFile::prepare("/dev/null");
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->write(kList));
}

}  // namespace
}  // namespace vornx
