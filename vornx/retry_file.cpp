#include "vornx/retry_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/fd.hpp"
#include "common/read_file.hpp"
#include "common/write_all.hpp"

namespace vornx {
namespace {

struct Place {
  bool direct = false;  // no regular file: written to as it is
  std::string dir;      // else the directory and the name the list is renamed to
  std::string name;
};

common::Expected<Place> placeOf(const std::string& path) {
  std::string file = path;
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return common::fileError("open", path, EISDIR);
    if (!S_ISREG(info.st_mode)) return Place{true, {}, {}};
    // Renaming over a symbolic link would replace the link: the file it leads to is replaced.
    const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr),
                                                          &::free);
    if (!real) return common::fileError("open", path, errno);
    file = real.get();
  } else if (errno != ENOENT) {
    return common::fileError("open", path, errno);
  }
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return Place{false, ".", file};
  return Place{false, slash == 0 ? "/" : file.substr(0, slash), file.substr(slash + 1)};
}

}  // namespace

common::Status RetryFile::check(const std::string& path) {
  auto place = placeOf(path);
  if (!place) return common::Error{place.error()};
  const std::string& where = place->direct ? path : place->dir;
  const int mode = place->direct ? W_OK : W_OK | X_OK;
  if (::faccessat(AT_FDCWD, where.c_str(), mode, AT_EACCESS) != 0) {
    return common::fileError("open", path, errno);
  }
  return {};
}

common::Expected<RetryFile> RetryFile::prepare(const std::string& path) {
  auto place = placeOf(path);
  if (!place) return common::Error{place.error()};
  RetryFile list(path);
  if (place->direct) return list;
  common::UniqueFd dir(::open(place->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return common::fileError("open", path, errno);
  auto file = ReplacedFile::create(dir.get(), place->name, path);
  if (!file) return common::Error{file.error()};
  list.file_.emplace(std::move(*file));
  return list;
}

common::Status RetryFile::write(std::string_view text) {
  if (file_) return file_->commit(text);
  // Not a file to replace: written as it is, without waiting for a reader that never comes.
  common::UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return common::fileError("open", path_, errno);
  if (!common::writeAll(fd.get(), text)) return common::fileError("write", path_, errno);
  return {};
}

}  // namespace vornx
