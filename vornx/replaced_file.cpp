/*
 * Keeps a temporary file beside its target until commit renames it into place. After create,
 * reserve may be called to take disk space, then commit once; an object destroyed before a
 * successful commit unlinks its temporary file. The flag placed_ decides this: true means that
 * there is nothing left for this object to remove, which is also how a moved-from object is
 * marked. Names are resolved against the object's own directory descriptor, so a later change of
 * working directory does not matter.
 */
#include "vornx/replaced_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>

#include "common/os_error.hpp"
#include "common/write_all.hpp"

namespace vornx {
namespace {

// Reads errno, so it must come straight after the call that failed.
common::Error failure(const std::string& path) {
  return common::Error{path + ": " + common::errnoText(errno)};
}

std::string randomSuffix() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No randomness: O_EXCL still keeps whatever is there safe, the name is only less likely
    // to be free.
    const auto seed = static_cast<uint64_t>(::getpid()) ^ static_cast<uint64_t>(::time(nullptr));
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(seed >> (8 * i));
  }
  std::string s;
  // sizeof counts the closing NUL, hence the 1 taken off: 62 letters remain, and a byte of 200
  // gives index 14, "O".
  for (uint8_t b : bytes) s += kLetters[b % (sizeof kLetters - 1)];
  return s;
}

}  // namespace

ReplacedFile::ReplacedFile(common::UniqueFd dir, common::UniqueFd file, std::string name,
                           std::string temp, std::string path)
    : dir_(std::move(dir)),
      file_(std::move(file)),
      name_(std::move(name)),
      temp_(std::move(temp)),
      path_(std::move(path)) {}

// The source is marked as placed, or its destructor would unlink the file that now belongs to this
// object.
ReplacedFile::ReplacedFile(ReplacedFile&& o) noexcept
    : dir_(std::move(o.dir_)),
      file_(std::move(o.file_)),
      name_(std::move(o.name_)),
      temp_(std::move(o.temp_)),
      path_(std::move(o.path_)),
      placed_(std::exchange(o.placed_, true)) {}

ReplacedFile& ReplacedFile::operator=(ReplacedFile&& o) noexcept {
  if (this != &o) {
    // Must come first, while dir_ and temp_ still name this object's own temporary file.
    discard();
    dir_ = std::move(o.dir_);
    file_ = std::move(o.file_);
    name_ = std::move(o.name_);
    temp_ = std::move(o.temp_);
    path_ = std::move(o.path_);
    placed_ = std::exchange(o.placed_, true);
  }
  return *this;
}

ReplacedFile::~ReplacedFile() {
  discard();
}

void ReplacedFile::discard() {
  if (!placed_ && dir_.valid()) ::unlinkat(dir_.get(), temp_.c_str(), 0);
  placed_ = true;
}

common::Expected<ReplacedFile> ReplacedFile::create(int dir, const std::string& name,
                                                    const std::string& path) {
  // A duplicate, so the caller may close its descriptor at once.
  common::UniqueFd ownDir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!ownDir.valid()) return failure(path);
  for (int attempt = 0;; ++attempt) {
    std::string temp = "." + name + "." + randomSuffix();
    common::UniqueFd file(
        ::openat(ownDir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.valid()) {
      // Only a taken name is worth another try, with a new suffix; after 101 tries the error is
      // returned.
      if (errno == EEXIST && attempt < 100) continue;
      return failure(path);
    }
    struct stat old;
    // A symbolic link is not followed, so its target's mode is not copied. fchmod ignores the
    // umask: an old file of mode 0600 gives exactly 0600.
    if (::fstatat(ownDir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode)) {
      (void)::fchmod(file.get(), old.st_mode & 07777);
    }
    return ReplacedFile(std::move(ownDir), std::move(file), name, std::move(temp), path);
  }
}

common::Status ReplacedFile::reserve(size_t bytes) {
  // fallocate refuses a length of 0, so that returns early. Mode 0 also extends the file to the
  // reserved size, which commit has to cut back.
  if (bytes == 0 || ::fallocate(file_.get(), 0, 0, static_cast<off_t>(bytes)) == 0) return {};
  // A file system without it: the write at the end takes its chances.
  if (errno == EOPNOTSUPP || errno == ENOSYS) return {};
  return failure(path_);
}

common::Status ReplacedFile::commit(std::string_view text) {
  // The truncation removes what reserve added: with 4096 bytes reserved and a text of 10, the file
  // would otherwise end in 4086 zero bytes.
  if (::lseek(file_.get(), 0, SEEK_SET) != 0 || !common::writeAll(file_.get(), text) ||
      ::ftruncate(file_.get(), static_cast<off_t>(text.size())) != 0) {
    return failure(path_);
  }
  if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) {
    return failure(path_);
  }
  // Set only after the rename, when the temporary name is gone. On the failures above it stays
  // false, and the destructor removes the file.
  placed_ = true;
  file_.reset();
  return {};
}

}  // namespace vornx
