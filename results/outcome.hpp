#pragma once
// What a record's success flag and exit code mean, in words, and the class it is drawn in.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "results/record.hpp"

namespace results {

// The meaning of a failed record's exit code, with the code: the phrase of vorn's own outcome
// (core/outcome_table.hpp), "connection refused or unreachable (-1)", "no exit status (0)";
// for other codes "exit N".
std::string failureKind(int64_t exitCode);

// The outcome as a fold header shows it: "succeeded", "exit 3",
// "timed out while running (-4)", "succeeded, then timed out while running (-4)" for a command
// that finished as its deadline passed, "cancelled before starting (-5)" for a host never
// started.
std::string outcomeText(const Record& r);

// Colour classes of the timeline.
enum class Outcome { succeeded, commandFailed, unreachable, timedOut, killed, neverStarted };
Outcome outcomeOf(const Record& r);

// Whether vorn's report holds vorn's own text instead of what the host printed: every negative
// exit code but -4, whose text is the output so far followed by the deadline's words.
bool vornsOwnText(const Record& r);

// The part of the result the host printed: all of it, the output before vorn's "timed out." for
// -4, nothing for the other negative codes.
std::string_view hostOutput(const Record& r, std::string_view result);

// Sets neverStarted on the hosts of a cancelled run that vorn never started. vorn reports every
// host of a cancelled run with -5 and no connection time, whether it was running or not; a host
// still waiting for its turn is started, or given its record, only after the cancellation, while
// every running host started before it. So in each run, a -5 host that started no earlier than
// the first -5 host ended never started.
void markNeverStarted(std::vector<Record>& records);

}  // namespace results
