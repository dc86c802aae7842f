#include "common/current_user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/os_error.hpp"

namespace common {

Expected<CurrentUser> lookupUserById(unsigned uid, const char* envUser, const char* envHome) {
  std::vector<char> buf(4096);
  struct passwd pw;
  struct passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found)) ==
             ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc == 0 && found != nullptr) return CurrentUser{found->pw_name, found->pw_dir};

  // No entry (or no database): the environment names the user.
  if (envUser != nullptr && *envUser != '\0' && envHome != nullptr && *envHome != '\0') {
    return CurrentUser{envUser, envHome};
  }
  // These codes mean "no such entry" for getpwuid_r, like a null result.
  if (rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM) {
    return Error{"user: unknown userid " + std::to_string(uid)};
  }
  return Error{"user: lookup userid " + std::to_string(uid) + ": " + errnoText(rc)};
}

Expected<CurrentUser> lookupCurrentUser() {
  return lookupUserById(::getuid(), std::getenv("USER"), std::getenv("HOME"));
}

}  // namespace common
