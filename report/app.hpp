#pragma once
// The whole program over its arguments, standard input and output: read every input, decide
// every text and file, then write. Returns the exit status.
#include <string>
#include <vector>

namespace vornreport {

constexpr int kAllSucceeded = 0;
constexpr int kSomeFailed = 1;
constexpr int kUnusable = 2;

int runReport(const std::vector<std::string>& args, int in, int out, int err);

}  // namespace vornreport
