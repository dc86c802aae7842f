/*
 * Reads a whole file into a string up to a limit and words each failure with the path. Both public
 * readers open through openForReading and hand the descriptor to readOpened, which leaves the
 * reading to readAll. They differ in what ENOENT means: an error for readBoundedFile, an empty
 * optional for readOptionalFile.
 */
#include "common/read_file.hpp"

#include <fcntl.h>

#include <cerrno>

#include "common/fd.hpp"
#include "common/os_error.hpp"
#include "common/read_all.hpp"

namespace common {
namespace {

struct Opened {
  UniqueFd fd;
  int error = 0;
};

Opened openForReading(const std::string& path) {
  Opened o{UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), 0};
  // errno is read at once, before another call can change it.
  if (!o.fd.valid()) o.error = errno;
  return o;
}

Expected<std::string> readOpened(const UniqueFd& fd, const std::string& path, size_t limit,
                                 const char* what) {
  std::string text;
  const ReadAllStatus st = readAll(fd.get(), text, limit);
  // Tested before ok(), which is false here too: st.error is 0 then, so fileError would have no
  // reason to give.
  if (st.tooLarge) {
    return Error{"read " + path + ": file too large (" + what + " is at most " + limitText(limit) +
                 ")"};
  }
  if (!st.ok()) return fileError("read", path, st.error);
  return text;
}

}  // namespace

Error fileError(const char* op, const std::string& path, int err) {
  return Error{std::string(op) + " " + path + ": " + errnoText(err)};
}

Expected<std::string> readBoundedFile(const std::string& path, size_t limit, const char* what) {
  const Opened o = openForReading(path);
  if (o.error != 0) return fileError("open", path, o.error);
  return readOpened(o.fd, path, limit, what);
}

Expected<std::optional<std::string>> readOptionalFile(const std::string& path, size_t limit,
                                                      const char* what) {
  const Opened o = openForReading(path);
  if (o.error == ENOENT) return std::optional<std::string>();
  if (o.error != 0) return fileError("open", path, o.error);
  auto text = readOpened(o.fd, path, limit, what);
  if (!text) return Error{text.error()};
  return std::optional<std::string>(std::move(*text));
}

}  // namespace common
