#pragma once
// A file written whole and put in place at the end: its text goes to a new file beside it, which
// is then renamed over the file's name. Until then the name keeps what it had, so that a run that
// is refused, crashes or cannot write never leaves it emptied or half written.
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "common/fd.hpp"

namespace vornx {

class ReplacedFile {
 public:
  // A new file beside `name` in the directory `dir` (`path` names the file in messages):
  // ".NAME.XXXXXX", made with O_EXCL, so that nothing already there (a symbolic link planted
  // under that name) is followed or reused. It has the permissions of the file it will replace,
  // else 0644 less the umask.
  static common::Expected<ReplacedFile> create(int dir, const std::string& name,
                                               const std::string& path);
  ReplacedFile(ReplacedFile&&) noexcept;
  ReplacedFile& operator=(ReplacedFile&&) noexcept;
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;
  // Removes the new file unless it has been put in place.
  ~ReplacedFile();

  // Takes room for `bytes` on the disk now, where the file system can, so that the final write
  // still succeeds on a disk that has filled up in the meantime.
  common::Status reserve(size_t bytes);
  // Writes `text` to the new file and renames it over the name: the file is replaced at once.
  common::Status commit(std::string_view text);

  const std::string& path() const { return path_; }  // the name to replace, for messages

 private:
  ReplacedFile(common::UniqueFd dir, common::UniqueFd file, std::string name, std::string temp,
               std::string path);
  void discard();

  common::UniqueFd dir_, file_;
  std::string name_, temp_;  // within dir_
  std::string path_;
  bool placed_ = false;
};

}  // namespace vornx
