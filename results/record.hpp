#pragma once
// One host's result as vorn's JSON report (or a line of vornx's --json) gives it, with its output
// held once per distinct text. What vorn-report and vornx make of records starts from this.
#include <cstdint>
#include <string>

namespace results {

// A wall-clock moment as nanoseconds since 1970 UTC. vorn writes the zero time (year 1) into
// records it made up at a deadline or on cancellation; that is kept as a flag, not a number.
struct Moment {
  int64_t nanos = 0;
  bool zero = false;
};

struct Record {
  int64_t id = 0;
  std::string address;
  bool success = false;
  int64_t exitCode = 0;
  uint32_t output = 0;  // index into the OutputTable the record was read with
  Moment start;
  Moment connect;
  Moment end;
  uint32_t run = 0;           // which run of the input it came from: no two runs share a number
  bool neverStarted = false;  // see markNeverStarted (outcome.hpp)
};

// Seconds from one moment to another. Moments as far apart as the years 1678 and 2261 are more
// nanoseconds apart than 64 bits hold: the difference never overflows.
double secondsBetween(int64_t from, int64_t to);

// Elapsed seconds from start to end, 0 when either is the zero time.
double seconds(const Record& r);

}  // namespace results
