#include <string>
#include <vector>

#include "vorn/cli.hpp"

int main(int argc, char** argv) {
  return vorn::runCli(std::vector<std::string>(argv + 1, argv + argc));
}
