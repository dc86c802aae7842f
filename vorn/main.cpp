#include <sys/prctl.h>

#include <string>
#include <vector>

#include "common/palette.hpp"
#include "common/standard_descriptors.hpp"
#include "core/policy.hpp"
#include "vorn/cli.hpp"
#include "vorn/config.hpp"
#include "vorn/run.hpp"

int main(int argc, char** argv) {
  // First of all, before any descriptor is opened.
  if (common::Status st = common::openStandardDescriptors(); !st) return vorn::failed(st.error());
  // The process holds a password or a private key: no core dump of it, and no other process of
  // the same user may attach to it or read its memory.
  prctl(PR_SET_DUMPABLE, 0);
  // The painting decision is taken once, before anything else runs.
  common::initPainting();

  // The command line, then the run's configuration, then the run; each stage can end the
  // process with its exit status.
  const vorn::CommandLine line =
      vorn::readCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line.opts) return line.exitStatus;
  auto cfg = vorn::initVorn(*line.opts);
  if (!cfg) return vorn::failed(cfg.error());
  if (common::Status st = vorn::run(**cfg); !st) return vorn::failed(st.error());
  return vorn::kExitOk;
}
