#pragma once
// Whole files of a program's configuration (host lists, keys, settings), read with a bound.
#include <cstddef>
#include <optional>
#include <string>

#include "common/expected.hpp"

namespace common {

// "open PATH: no such file or directory": the operation, the path and the reason.
Error fileError(const char* op, const std::string& path, int err);

// Reads a whole file. No such file comes near `limit` bytes: beyond it the file is refused rather
// than read until memory runs out (-h /dev/zero, -K /dev/zero), and what was read of it is wiped
// (a key file's bytes are secret). `what` names the file in the message ("a private key").
Expected<std::string> readBoundedFile(const std::string& path, size_t limit, const char* what);

// The same, for a file that may be absent: one that does not exist gives nothing, every other
// failure (a directory on the way that is no directory, no permission, too large) an error.
Expected<std::optional<std::string>> readOptionalFile(const std::string& path, size_t limit,
                                                      const char* what);

}  // namespace common
