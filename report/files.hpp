#pragma once
// Writing whole texts to descriptors and files; failures come back as texts naming the file.
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace vornreport {

common::Status writeAll(int fd, std::string_view data, const std::string& name);

// Creates or replaces the file at `path` with `data`.
common::Status writeFile(const std::string& path, std::string_view data);

}  // namespace vornreport
