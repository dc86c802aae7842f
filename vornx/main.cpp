#include <sys/prctl.h>

#include <string>
#include <vector>

#include "common/standard_descriptors.hpp"
#include "vornx/app.hpp"

int main(int argc, char** argv) {
  // First of all, before any descriptor is opened.
  if (!common::openStandardDescriptors()) return vornx::kUnusable;
  // The process holds a password or a private key: no core dump of it, and no other process of
  // the same user may attach to it or read its memory.
  prctl(PR_SET_DUMPABLE, 0);
  return vornx::runVornx(std::vector<std::string>(argv + 1, argv + argc));
}
