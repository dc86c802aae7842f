#pragma once
// What a record's success flag and exit code mean, in words, and the class it is drawn in.
#include <cstdint>
#include <string>

#include "report/record.hpp"

namespace vornreport {

// The meaning of one of vorn's own negative exit codes (-1 to -6), with the code:
// "connection refused or unreachable (-1)". Other codes: "exit N".
std::string failureKind(int64_t exitCode);

// The outcome as a fold header shows it: "succeeded", "exit 3",
// "timed out while running (-4)", or "succeeded, then timed out (-4)" for a command that
// finished as its deadline passed.
std::string outcomeText(const Record& r);

// Colour classes of the timeline.
enum class Outcome { kSucceeded, kCommandFailed, kUnreachable, kTimedOut, kKilled };
Outcome outcomeOf(const Record& r);

}  // namespace vornreport
