#pragma once
// Paths as operators write them: "~/" for the home directory; and which directory that is.
#include <string>
#include <string_view>

namespace vornx {

// The home every file of vornx's own is found in and "~" stands for (the defaults file, the key,
// known_hosts): HOME, as ssh takes it, and the user database's home (`accountHome`) only when
// HOME is unset or empty. vorn keeps to the user database's.
std::string operatorHome(const char* envHome, const std::string& accountHome);

// The path with the home directory written "~" ("/home/op/.ssh/id" is "~/.ssh/id"); as it is
// when it lies elsewhere or `home` is empty or "/".
std::string tildePath(const std::string& path, const std::string& home);

// The path with a leading "~/" standing for `home`; as it is otherwise ("~op/x" is not expanded)
// or when `home` is empty.
std::string expandTilde(std::string_view path, const std::string& home);

}  // namespace vornx
