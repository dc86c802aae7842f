#pragma once
// Who runs the program: the login name and home directory a run defaults to.
#include <string>

#include "common/expected.hpp"

namespace common {

struct CurrentUser {
  std::string name;
  std::string homeDir;
};

// The entry of the process's user id in the user database; failing that, USER and HOME
// from the environment.
Expected<CurrentUser> lookupCurrentUser();
// The same for user id `uid` with the given USER and HOME values (null when unset).
Expected<CurrentUser> lookupUserById(unsigned uid, const char* envUser, const char* envHome);

}  // namespace common
