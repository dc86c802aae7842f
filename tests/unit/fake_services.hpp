#pragma once
// A services database of our own, so that tables of dial addresses do not depend on the
// machine's /etc/services.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vorn::testing {

inline std::optional<uint16_t> fakeServices(const std::string& name) {
  static const std::map<std::string, uint16_t> kServices = {
      {"ssh", 22}, {"http", 80}, {"www", 80}, {"top", 65535}};
  auto it = kServices.find(name);
  if (it == kServices.end()) return std::nullopt;
  return it->second;
}

}  // namespace vorn::testing
