#include "common/os_error.hpp"

#include <cctype>
#include <cstring>

namespace common {

std::string errnoText(int err) {
  char buf[256];  // strerror_r: strerror's buffer is shared by all threads
  std::string t = strerror_r(err, buf, sizeof buf);
  if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  return t;
}

Error osError(std::string_view what, int err) {
  return Error{std::string(what) + ": " + errnoText(err)};
}

}  // namespace common
