#pragma once
// A front end's view of the output while hosts run, before any record is made.
#include <string_view>

#include "core/host_output.hpp"

namespace vorn {

class OutputObserver {
 public:
  virtual ~OutputObserver() = default;
  // One piece of a host's standard output or standard error, as it arrives. Called on the
  // host's loop thread, so several loops may call at once; it must not block, and `bytes` is
  // valid only during the call. `address` is the host's entry as the plan gave it.
  virtual void onOutput(std::string_view address, Stream stream, std::string_view bytes) = 0;
};

}  // namespace vorn
