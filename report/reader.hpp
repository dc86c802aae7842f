#pragma once
// Reads vorn's JSON reports: one or more arrays of result records back to back (an -O file that
// several runs appended to), streaming, so that memory follows the distinct outputs.
#include <string>
#include <vector>

#include "common/expected.hpp"
#include "results/outputs.hpp"
#include "results/record.hpp"

namespace vornreport {

struct Runs {
  std::vector<results::Record> records;  // of the runs kept, in input order
  size_t runsRead = 0;                   // arrays found in the input
  size_t runsKept = 0;
};

// Reads everything from `fd`. With `allRuns` every array's records are kept, otherwise only the
// last array's. `name` labels errors: "NAME: byte N: what", N the offset where it was noticed.
common::Expected<Runs> readRuns(int fd, const std::string& name, bool allRuns,
                                results::OutputTable& outputs);

}  // namespace vornreport
