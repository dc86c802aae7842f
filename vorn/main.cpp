#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/common.hpp"
#include "common/palette.hpp"
#include "common/write_all.hpp"
#include "vorn/cli.hpp"
#include "vorn/startup.hpp"

int main(int argc, char** argv) {
  // First of all, before any descriptor is opened.
  if (common::Status st = vorn::openStandardDescriptors(); !st) {
    (void)common::WriteAll(STDERR_FILENO, st.error() + "\n");
    return common::kExitUsage;
  }
  // The process holds a password or a private key: no core dump of it, and no other process of
  // the same user may attach to it or read its memory.
  prctl(PR_SET_DUMPABLE, 0);
  // The painting decision is taken once, before anything else runs.
  common::InitPainting();
  return vorn::runCli(std::vector<std::string>(argv + 1, argv + argc));
}
