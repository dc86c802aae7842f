#include <sys/prctl.h>

#include <string>
#include <vector>

#include "common/palette.hpp"
#include "vorn/cli.hpp"

int main(int argc, char** argv) {
  // The process holds a password or a private key: no core dump of it, and no other process of
  // the same user may attach to it or read its memory.
  prctl(PR_SET_DUMPABLE, 0);
  // The painting decision is taken once, before anything else runs.
  common::InitPainting();
  return vorn::runCli(std::vector<std::string>(argv + 1, argv + argc));
}
