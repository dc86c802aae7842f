#include <string>
#include <vector>

#include "common/palette.hpp"
#include "vorn/cli.hpp"

int main(int argc, char** argv) {
  // The painting decision is taken once, before anything else runs.
  common::InitPainting();
  return vorn::runCli(std::vector<std::string>(argv + 1, argv + argc));
}
