#pragma once
// A front end's view of the output while hosts run, before any record is made.
#include <string_view>

#include "core/host_output.hpp"

namespace vorn {

// What the observer wants after a piece: more, or no more from this host until the run is told
// to resume held output (FleetRun::resumeHeldOutput). A held host's socket is not read, so SSH
// flow control stops the command on its host once the channel's window is used up; its
// deadline and the run's cancellation still reach it.
enum class OutputFlow { keepReading, hold };

class OutputObserver {
 public:
  virtual ~OutputObserver() = default;
  // One piece of a host's standard output or standard error, as it arrives. Called on the
  // host's loop thread, so several loops may call at once; it must not block, and `bytes` is
  // valid only during the call. `address` is the host's entry as the plan gave it. The piece is
  // taken either way: `hold` only stops what comes after it.
  virtual OutputFlow onOutput(std::string_view address, Stream stream, std::string_view bytes) = 0;
};

}  // namespace vorn
