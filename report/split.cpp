#include "report/split.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "common/fd.hpp"
#include "common/quote.hpp"
#include "hostset/safe_name.hpp"
#include "report/files.hpp"
#include "results/outcome.hpp"

namespace vornreport {

using results::hostOutput;
using results::outcomeText;
using results::OutputTable;
using results::Record;
using results::vornsOwnText;

namespace {

constexpr size_t kMaxName = 255;

}  // namespace

common::Expected<SplitPlan> planSplit(const std::vector<Record>& records,
                                      const OutputTable& outputs) {
  SplitPlan plan;
  std::unordered_map<std::string, size_t> seen;
  for (const Record& r : records) {
    std::string name = hostset::safeName(r.address);
    if (const size_t n = ++seen[r.address]; n > 1) name += "~" + std::to_string(n);
    if (name.size() > kMaxName) {
      return common::Error{"address too long for a file name: " + r.address.substr(0, 60) + "..."};
    }
    const std::string& result = outputs.text(r.output);
    const bool written = !vornsOwnText(r);
    plan.index += name + "\t" + outcomeText(r);
    if (!written) plan.index += "\t" + common::quote(result);
    plan.index += "\n";
    plan.files.push_back({std::move(name), hostOutput(r, result), written});
  }
  return plan;
}

namespace {

// Every name the split may write or remove.
template <typename F>
void forEachName(const SplitPlan& plan, F&& f) {
  for (const SplitFile& file : plan.files) f(file.name);
  f(std::string(kIndexName));
}

// Creates or replaces DIR/NAME with `text`, never following a symbolic link nor opening anything
// but a regular file to write: O_EXCL unless `overwrite`, so that a file that appeared since the
// check is still not replaced; anything else that appeared since is opened without waiting
// (O_NONBLOCK), found out and left as it is, the truncation coming after the check.
common::Status writeOne(const SplitTarget& target, const std::string& name, std::string_view text) {
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (target.overwrite ? 0 : O_EXCL);
  const std::string path = target.dir + "/" + name;
  common::UniqueFd fd(::openat(target.fd.get(), name.c_str(), flags, 0644));
  if (!fd.valid()) return common::Error{path + ": " + std::strerror(errno)};
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return common::Error{path + ": " + std::strerror(errno)};
  if (!S_ISREG(info.st_mode)) return common::Error{path + " is not a regular file"};
  if (::ftruncate(fd.get(), 0) != 0) return common::Error{path + ": " + std::strerror(errno)};
  if (auto st = writeAll(fd.get(), text, path); !st) return st;
  if (::close(fd.release()) != 0) return common::Error{path + ": " + std::strerror(errno)};
  return {};
}

}  // namespace

common::Expected<SplitTarget> openSplitDir(const std::string& dir, const SplitPlan& plan,
                                           bool overwrite) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return common::Error{dir + ": " + std::strerror(errno)};
  }
  common::UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd.valid()) return common::Error{dir + ": " + std::strerror(errno)};
  size_t clashes = 0;
  std::string first, strange;
  forEachName(plan, [&](const std::string& name) {
    struct stat info;
    if (::fstatat(dfd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    // Opening a FIFO to write waits for a reader, a device may act on being opened: only
    // regular files are ever replaced, and a symbolic link is never followed.
    if (overwrite && !S_ISREG(info.st_mode) && strange.empty()) strange = name;
    if (!overwrite && clashes++ == 0) first = name;
  });
  if (!strange.empty()) {
    return common::Error{dir + "/" + strange + " is not a regular file; nothing written"};
  }
  if (clashes > 0) {
    std::string more = clashes > 1 ? " (and " + std::to_string(clashes - 1) + " more)" : "";
    return common::Error{dir + "/" + first + more +
                         " already exists; nothing written (--overwrite replaces files)"};
  }
  return SplitTarget{dir, std::move(dfd), overwrite};
}

common::Status writeSplit(const SplitTarget& target, const SplitPlan& plan) {
  for (const SplitFile& f : plan.files) {
    if (f.written) {
      if (auto st = writeOne(target, f.name, f.text); !st) return st;
    } else if (target.overwrite && ::unlinkat(target.fd.get(), f.name.c_str(), 0) != 0 &&
               errno != ENOENT) {
      return common::Error{target.dir + "/" + f.name + ": " + std::strerror(errno)};
    }
  }
  return writeOne(target, std::string(kIndexName), plan.index);
}

}  // namespace vornreport
