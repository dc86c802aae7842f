#pragma once
// What the process puts right before anything else runs.
#include "common/expected.hpp"

namespace common {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. A daemon or scheduler may
// start us with them closed; the first descriptors we open would then take those numbers, and
// the report meant for standard output would go into an event loop's eventfd. Must run before
// anything opens a descriptor.
Status openStandardDescriptors();

}  // namespace common
