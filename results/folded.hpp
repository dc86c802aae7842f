#pragma once
// The folded listing: hosts whose results are identical (success, exit code, output; hosts never
// started apart from those cancelled while running) once, under a header with their count,
// outcome and folded host list; the largest group first.
#include <string>
#include <vector>

#include "results/outputs.hpp"
#include "results/record.hpp"

namespace results {

// Records with identical results, and their hosts in record order.
struct ResultGroup {
  const Record* first;  // the earliest of them: its outcome and output stand for the group
  std::vector<std::string> hosts;
};

// The groups, the largest first; among groups of one size, the one whose first record came
// first. The groups point into `records`.
std::vector<ResultGroup> groupResults(const std::vector<Record>& records);

// For each group:
//   "==== 3 hosts, exit 1: web[01-03]\n" then the output, ending with a newline
//   ("(no output)" when it is empty), then an empty line.
std::string foldResults(const std::vector<Record>& records, const OutputTable& outputs);

}  // namespace results
