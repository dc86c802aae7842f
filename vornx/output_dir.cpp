#include "vornx/output_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.hpp"
#include "common/quote.hpp"
#include "common/write_all.hpp"
#include "hostset/safe_name.hpp"
#include "results/outcome.hpp"

namespace vornx {
namespace {

constexpr size_t kMaxName = 255;
// Room taken for a host's line of the status file beyond its name: the outcome, and vornx's
// words for a host that failed before printing anything, quoted.
constexpr size_t kStatusLineRoom = 256;

common::Error failure(const std::string& path) {
  return common::Error{path + ": " + common::errnoText(errno)};
}

}  // namespace

OutputDir::OutputDir(std::string dir, common::UniqueFd dirFd, std::vector<std::string> names,
                     bool overwrite)
    : dir_(std::move(dir)),
      dirFd_(std::move(dirFd)),
      names_(std::move(names)),
      overwrite_(overwrite) {}

common::Expected<OutputDir> OutputDir::open(const std::string& dir,
                                            const std::vector<std::string>& addresses,
                                            bool overwrite) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return failure(dir);
  common::UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd.valid()) return failure(dir);
  std::vector<std::string> names;
  names.reserve(addresses.size());
  size_t clashes = 0;
  std::string first;
  const auto check = [&](const std::string& name) -> common::Status {
    struct stat info;
    if (::fstatat(dfd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
    // Opening a FIFO to write waits for a reader, a device may act on being opened: only
    // regular files are ever replaced, and a symbolic link is never followed.
    if (overwrite && !S_ISREG(info.st_mode)) {
      return common::Error{dir + "/" + name + " is not a regular file; nothing run"};
    }
    if (!overwrite && clashes++ == 0) first = name;
    return {};
  };
  for (const std::string& address : addresses) {
    std::string name = hostset::safeName(address);
    if (name.size() + 4 > kMaxName) {
      return common::Error{"address too long for a file name: " + address.substr(0, 60) + "..."};
    }
    for (const char* suffix : {".out", ".err"}) {
      if (auto st = check(name + suffix); !st) return common::Error{st.error()};
    }
    names.push_back(std::move(name));
  }
  if (auto st = check(std::string(kStatusName)); !st) return common::Error{st.error()};
  if (clashes > 0) {
    std::string more = clashes > 1 ? " (and " + std::to_string(clashes - 1) + " more)" : "";
    return common::Error{dir + "/" + first + more +
                         " already exists; nothing run (--overwrite replaces files)"};
  }
  return OutputDir(dir, std::move(dfd), std::move(names), overwrite);
}

// Never follows a symbolic link nor opens anything but a regular file to write: O_EXCL unless
// overwriting, so that a file that appeared since the check is still not replaced; anything else
// that appeared since is opened without waiting (O_NONBLOCK), found out and left as it is, the
// truncation coming after the check.
common::Expected<common::UniqueFd> OutputDir::create(const std::string& name) const {
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (overwrite_ ? 0 : O_EXCL);
  const std::string path = dir_ + "/" + name;
  common::UniqueFd fd(::openat(dirFd_.get(), name.c_str(), flags, 0644));
  if (!fd.valid()) return failure(path);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return failure(path);
  if (!S_ISREG(info.st_mode)) return common::Error{path + " is not a regular file"};
  if (::ftruncate(fd.get(), 0) != 0) return failure(path);
  // Back to blocking writes: a regular file never waits long, and a short write is not an error.
  ::fcntl(fd.get(), F_SETFL, 0);
  return fd;
}

common::Expected<int> OutputDir::file(uint32_t host, bool error) {
  Open& o = open_[host];
  common::UniqueFd& fd = error ? o.error : o.output;
  if (!fd.valid()) {
    auto made = create(names_[host] + (error ? ".err" : ".out"));
    if (!made) return common::Error{made.error()};
    fd = std::move(*made);
  }
  return fd.get();
}

common::Status OutputDir::begin() {
  const std::string name(kStatusName);
  auto made = ReplacedFile::create(dirFd_.get(), name, dir_ + "/" + name);
  if (!made) return common::Error{made.error()};
  size_t room = 0;
  for (const std::string& host : names_) room += host.size() + kStatusLineRoom;
  if (auto st = made->reserve(room); !st) return st;
  statusFile_.emplace(std::move(*made));
  // From here on the files are this run's: a status file of an earlier one would lie about them.
  if (::unlinkat(dirFd_.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return failure(dir_ + "/" + name);
  }
  return {};
}

common::Status OutputDir::kept(uint32_t host, common::Status st) {
  if (!st) {
    incomplete_.insert(host);
    open_.erase(host);
  }
  return st;
}

common::Status OutputDir::write(uint32_t host, vorn::Stream stream, std::string_view bytes) {
  if (stream == vorn::Stream::tool || incomplete(host)) return {};
  const bool error = stream == vorn::Stream::standardError;
  auto fd = file(host, error);
  if (!fd) return kept(host, common::Error{fd.error()});
  if (!common::writeAll(*fd, bytes)) {
    return kept(host, failure(dir_ + "/" + names_[host] + (error ? ".err" : ".out")));
  }
  return {};
}

common::Status OutputDir::finish(uint32_t host, const results::Record& record,
                                 std::string_view toolText) {
  common::Status st;
  for (bool error : {false, true}) {
    if (!st || incomplete(host)) break;
    if (auto fd = file(host, error); !fd) st = kept(host, common::Error{fd.error()});
  }
  open_.erase(host);  // closes both
  status_ += names_[host] + "\t" + results::outcomeText(record);
  if (!toolText.empty()) status_ += "\t" + common::quote(std::string(toolText));
  if (incomplete(host)) status_ += "\tincomplete";
  status_ += "\n";
  return st;
}

common::Status OutputDir::close() {
  if (!statusFile_) {
    if (auto st = begin(); !st) return st;
  }
  return statusFile_->commit(status_);
}

}  // namespace vornx
