#include "report/outcome.hpp"

namespace vornreport {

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
  if (!r.success) return failureKind(r.exitCode);
  if (r.exitCode == 0) return "succeeded";
  return "succeeded, then " + failureKind(r.exitCode);
}

Outcome outcomeOf(const Record& r) {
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
      return r.exitCode < 0 ? Outcome::kKilled : Outcome::kCommandFailed;
  }
}

}  // namespace vornreport
