/*
 * Chooses the home directory and converts paths to and from the "~/" form by comparing strings,
 * without consulting the file system.
 */
#include "vornx/home_path.hpp"

namespace vornx {

std::string operatorHome(const char* envHome, const std::string& accountHome) {
  return envHome != nullptr && *envHome != '\0' ? std::string(envHome) : accountHome;
}

std::string tildePath(const std::string& path, const std::string& home) {
  if (home.empty() || home == "/") return path;
  // The closing slash keeps "/home/op2/x" from matching the home "/home/op".
  const std::string under = home.back() == '/' ? home : home + "/";
  if (path.compare(0, under.size(), under) != 0) return path;
  return "~/" + path.substr(under.size());
}

std::string expandTilde(std::string_view path, const std::string& home) {
  if (home.empty() || path.substr(0, 2) != "~/") return std::string(path);
  return home + std::string(path.substr(1));
}

}  // namespace vornx
