#include "vorn/config.hpp"
// Placeholder until the run configuration lands.
namespace vorn {
common::Expected<std::unique_ptr<vorn>> initVorn(const Context&) {
  return common::Error{"not built yet"};
}
std::string wrapCommand(const std::string& script, const std::string&, const std::vector<std::string>&) {
  return script;
}
}  // namespace vorn
