#pragma once
// The summary lines: how many hosts, how many failed and why, which ones, and the slowest host.
#include <string>
#include <vector>

#include "results/record.hpp"

namespace results {

// The failed hosts of one kind ("exit 1", "connection refused or unreachable (-1)", ...).
struct FailureGroup {
  std::string kind;
  std::vector<std::string> hosts;
};

// The failures by kind, the commonest first; on a tie the command's own codes before vorn's,
// then by code, and hosts cancelled while running before those never started.
std::vector<FailureGroup> failureGroups(const std::vector<Record>& records);

// "9 succeeded, 3 failed: 2 exit 1, 1 connection refused or unreachable (-1)".
std::string outcomeCounts(const std::vector<Record>& records);

// "12 hosts: 9 succeeded, 3 failed: 2 exit 1, 1 connection refused or unreachable (-1)\n"
// then, with `namesFailed`, one line per kind naming its hosts, folded:
// "  exit 1: web[03,07]\n", and last "slowest: ADDRESS, 4.21 s\n" (hosts never started are
// never the slowest). Several runs are counted as results: "24 results of 2 runs: ...".
std::string summarize(const std::vector<Record>& records, size_t runs, bool namesFailed = false);

}  // namespace results
