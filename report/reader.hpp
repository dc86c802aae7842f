#pragma once
// Reads vorn's JSON reports: one or more arrays of result records back to back (an -O file that
// several runs appended to), and vornx's --json output: records standing alone, one per line,
// whose members "stdout" and "stderr" are skipped like any member the reader does not know.
// Streaming, so that memory follows the distinct outputs.
#include <string>
#include <vector>

#include "common/expected.hpp"
#include "results/outputs.hpp"
#include "results/record.hpp"

namespace vornreport {

struct Runs {
  std::vector<results::Record> records;  // of the runs kept, in input order
  size_t runsRead = 0;                   // runs found in the input (see readRuns)
  size_t runsKept = 0;
};

// Reads everything from `fd`. Each array is a run, and so is each uninterrupted sequence of
// records standing alone (white space between them does not interrupt it) up to a record whose
// "id" is 1 again, which starts the next: vornx numbers each run's records from 1. With `allRuns` every
// run's records are kept, otherwise only the last run's. `name` labels errors: "NAME: byte N:
// what", N the offset where it was noticed.
common::Expected<Runs> readRuns(int fd, const std::string& name, bool allRuns,
                                results::OutputTable& outputs);

}  // namespace vornreport
