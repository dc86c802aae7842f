#pragma once
// Writing a whole buffer to a descriptor that may be non-blocking.
#include <string_view>

namespace common {

// Writes all of `data` to `fd` with as few write calls as the destination allows. A descriptor
// left non-blocking by whoever started us (EAGAIN) is waited on until it can take more, so
// nothing is lost. Returns false on any other write error, with part of `data` possibly written.
bool writeAll(int fd, std::string_view data);

}  // namespace common
