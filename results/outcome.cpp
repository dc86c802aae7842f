/*
 * Turns a record's exit code and flags into wording, an outcome class and the part of its text
 * that came from the host. markNeverStarted sets the flag that outcomeText and outcomeOf test
 * before anything else, so it has to run before them.
 */
#include "results/outcome.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/outcome_table.hpp"

namespace results {

std::string failureKind(int64_t code) {
  if (const vorn::ToolOutcome* o = vorn::toolOutcomeFor(code)) {
    return std::string(o->phrase) + " (" + std::to_string(code) + ")";
  }
  if (code < 0) return "unknown failure (" + std::to_string(code) + ")";
  return "exit " + std::to_string(code);
}

std::string outcomeText(const Record& r) {
  if (r.neverStarted) return "cancelled before starting (-5)";
  if (!r.success) return failureKind(r.exitCode);
  if (r.exitCode == 0) return "succeeded";
  return "succeeded, then " + failureKind(r.exitCode);
}

// The flag goes before the code because such a host also carries -5, which would otherwise count
// as killed. Success goes before the code because a successful record may have a nonzero one.
Outcome outcomeOf(const Record& r) {
  if (r.neverStarted) return Outcome::neverStarted;
  if (r.success) return Outcome::succeeded;
  switch (r.exitCode) {
    case vorn::VORNDialErrorExitCode:
    case vorn::VORNAuthFailExitCode:
    case vorn::VORNUnknownExitCode:
      return Outcome::unreachable;
    case vorn::VORNDialTimeoutExitCode:
    case vorn::VORNTimeoutExitCode:
      return Outcome::timedOut;
    case vorn::VORNKilledExitCode:
      return Outcome::killed;
    default:
      // Negative codes not listed above count as killed, never as a command's own failure.
      return r.exitCode < 0 ? Outcome::killed : Outcome::commandFailed;
  }
}

bool vornsOwnText(const Record& r) {
  return r.exitCode < 0 && r.exitCode != vorn::VORNTimeoutExitCode;
}

std::string_view hostOutput(const Record& r, std::string_view result) {
  if (vornsOwnText(r)) return {};
  if (r.exitCode != vorn::VORNTimeoutExitCode) return result;
  // vorn adds "\ntimed out." to the output, or "timed out." alone when there was none.
  constexpr std::string_view kMark = "timed out.";
  if (result == kMark) return {};
  if (result.ends_with(kMark) && result.size() > kMark.size() &&
      result[result.size() - kMark.size() - 1] == '\n') {
    // Drops the newline too: "abc\ntimed out." has 14 characters, so 14 - 10 - 1 keeps "abc". The
    // view shares the storage of `result`.
    return result.substr(0, result.size() - kMark.size() - 1);
  }
  return result;
}

void markNeverStarted(std::vector<Record>& records) {
  std::unordered_map<uint32_t, int64_t> cancelled;  // per run: the first end of a -5 host
  for (const Record& r : records) {
    if (r.exitCode != vorn::VORNKilledExitCode || r.end.zero) continue;
    auto [it, added] = cancelled.try_emplace(r.run, r.end.nanos);
    if (!added) it->second = std::min(it->second, r.end.nanos);
  }
  // Needs the finished minimum, since a later record may hold the earliest end. If that is 5 s, a
  // -5 host started at 5 s is marked, one started at 0 s is not.
  for (Record& r : records) {
    auto it = cancelled.find(r.run);
    r.neverStarted = r.exitCode == vorn::VORNKilledExitCode && !r.success && !r.start.zero &&
                     it != cancelled.end() && r.start.nanos >= it->second;
  }
}

}  // namespace results
