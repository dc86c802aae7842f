#pragma once
// The summary lines: how many hosts, how many failed and why, and the slowest host.
#include <string>
#include <vector>

#include "report/record.hpp"

namespace vornreport {

// "12 hosts: 9 succeeded, 3 failed: 2 exit 1, 1 connection refused or unreachable (-1)\n"
// "slowest: ADDRESS, 4.21 s\n". Several runs are counted as results: "24 results of 2 runs: ...".
std::string summarize(const std::vector<Record>& records, size_t runs);

}  // namespace vornreport
