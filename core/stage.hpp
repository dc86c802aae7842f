#pragma once
// The shape every stage of a host's life shares: it is advanced on events, says which
// descriptor and events it waits on, and ends done or failed.
#include <cstdint>

namespace vorn {

enum class StageStatus {
  waiting,  // on its descriptor (fd(), wantedEvents()) or a timer
  done,     // its outcome is ready
  failed,   // its failure is ready
};

}  // namespace vorn
