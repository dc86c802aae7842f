#include "vorn/cli.hpp"
// Placeholder until the option parser lands.
namespace vorn {
int runCli(const std::vector<std::string>&) { return 0; }
}  // namespace vorn
