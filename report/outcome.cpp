/*
 * Translates a record's success flag, exit code and never-started mark into words, into a timeline
 * class and into the part of its text that came from the host. markNeverStarted has to run first
 * over the full list, because outcomeText and outcomeOf test its mark before anything else.
 */
#include "report/outcome.hpp"

#include <algorithm>
#include <unordered_map>

namespace vornreport {
namespace {

constexpr int64_t kTimedOutRunning = -4;
constexpr int64_t kCancelled = -5;

}  // namespace

// Codes without a phrase of their own return early: 3 gives "exit 3", -9 gives "unknown failure
// (-9)".
std::string failureKind(int64_t code) {
  const char* phrase = nullptr;
  switch (code) {
    case -1:
      phrase = "connection refused or unreachable";
      break;
    case -2:
      phrase = "ssh handshake or login failed";
      break;
    case -3:
      phrase = "timed out while connecting";
      break;
    case -4:
      phrase = "timed out while running";
      break;
    case -5:
      phrase = "cancelled by a signal";
      break;
    case -6:
      phrase = "could not connect (other error)";
      break;
    case 0:
      // A failure with code 0: the session broke off before the command reported a status.
      return "no exit status (0)";
    default:
      if (code < 0) return "unknown failure (" + std::to_string(code) + ")";
      return "exit " + std::to_string(code);
  }
  return std::string(phrase) + " (" + std::to_string(code) + ")";
}

std::string outcomeText(const Record& r) {
  if (r.neverStarted) return "cancelled before starting (-5)";
  if (!r.success) return failureKind(r.exitCode);
  if (r.exitCode == 0) return "succeeded";
  return "succeeded, then " + failureKind(r.exitCode);
}

Outcome outcomeOf(const Record& r) {
  if (r.neverStarted) return Outcome::kNeverStarted;
  if (r.success) return Outcome::kSucceeded;
  switch (r.exitCode) {
    case -1:
    case -2:
    case -6:
      return Outcome::kUnreachable;
    case -3:
    case -4:
      return Outcome::kTimedOut;
    case -5:
      return Outcome::kKilled;
    default:
      // Code 0 and positive codes count as the command's failure, an unknown negative code as
      // killed.
      return r.exitCode < 0 ? Outcome::kKilled : Outcome::kCommandFailed;
  }
}

// A negative code means the text is vorn's message, except for -4, where output of the host may
// come before the mark.
bool vornsOwnText(const Record& r) {
  return r.exitCode < 0 && r.exitCode != kTimedOutRunning;
}

// The view returned points into `result`, which must outlive it.
std::string_view hostOutput(const Record& r, std::string_view result) {
  if (vornsOwnText(r)) return {};
  if (r.exitCode != kTimedOutRunning) return result;
  // vorn adds "\ntimed out." to the output, or "timed out." alone when there was none.
  constexpr std::string_view kMark = "timed out.";
  if (result == kMark) return {};
  // "abc\ntimed out." gives "abc"; without the newline before the mark the text is kept whole.
  if (result.ends_with(kMark) && result.size() > kMark.size() &&
      result[result.size() - kMark.size() - 1] == '\n') {
    return result.substr(0, result.size() - kMark.size() - 1);
  }
  return result;
}

// Works in two passes, since the earliest end must be known before any start is compared with it.
// With cancelled hosts ending at 50 and 60, one that started at 55 is marked and one that started
// at 40 is not.
void markNeverStarted(std::vector<Record>& records) {
  std::unordered_map<uint32_t, int64_t> cancelled;  // per run: the first end of a -5 host
  for (const Record& r : records) {
    // A zero end is no real time and would distort the minimum.
    if (r.exitCode != kCancelled || r.end.zero) continue;
    auto [it, added] = cancelled.try_emplace(r.run, r.end.nanos);
    if (!added) it->second = std::min(it->second, r.end.nanos);
  }
  for (Record& r : records) {
    auto it = cancelled.find(r.run);
    r.neverStarted = r.exitCode == kCancelled && !r.success && !r.start.zero &&
                     it != cancelled.end() && r.start.nanos >= it->second;
  }
}

}  // namespace vornreport
