/*
 * Turns the way a host ended into the fields of its record. finishRecord switches on the end: a
 * failed attempt takes its code from the failure's kind and its text from the failure, a session
 * supplies its captured output, and the remaining ends get a fixed text. The outcome is taken by
 * value, so text and output are moved into the record rather than copied.
 */
#include "core/host_outcome.hpp"

#include <array>
#include <utility>

#include "core/outcome_table.hpp"

namespace vorn {

int64_t exitCodeFor(FailureKind kind) {
  switch (kind) {
    case FailureKind::dial:
      return kDialFailed.exitCode;
    case FailureKind::handshake:
      return kHandshakeFailed.exitCode;
    case FailureKind::other:
      break;
  }
  return kOtherFailure.exitCode;
}

int exitCodeForSignal(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, int>, 11> kSignals = {{
      {"ABRT", 6},
      {"ALRM", 14},
      {"FPE", 8},
      {"HUP", 1},
      {"ILL", 4},
      {"INT", 2},
      {"KILL", 9},
      {"PIPE", 13},
      {"QUIT", 3},
      {"SEGV", 11},
      {"TERM", 15},
  }};
  // Names are matched exactly and without a "SIG" prefix: "TERM" gives 128 + 15 = 143, while
  // "SIGTERM" matches nothing and gives 128.
  for (const auto& [n, num] : kSignals) {
    if (n == name) return 128 + num;
  }
  return 128;
}

namespace {

int64_t sessionExitCode(const SessionResult& s) {
  switch (s.end) {
    case SessionEnd::success:
      return 0;
    case SessionEnd::exitStatus:
      return s.exitStatus;
    case SessionEnd::missingStatus:
    case SessionEnd::otherError:
      break;
  }
  return kNoExitStatus.exitCode;
}

}  // namespace

result finishRecord(std::string address, const HostTimes& times, HostOutcome outcome) {
  result r;
  r.Address = std::move(address);
  r.StartTime = times.start;
  r.EndTime = times.end;
  switch (outcome.end) {
    case HostEnd::failed:
      // The attempt's end is both its connect and its end time.
      r.ConnectTime = times.end;
      r.ExitCode = exitCodeFor(outcome.failure.kind);
      r.Result = std::move(outcome.failure.text);
      break;
    case HostEnd::ran:
    case HostEnd::deadlineAfterConnect: {
      SessionResult& s = outcome.session;
      // Host sets its connect time just before the exec stage starts, so a session normally brings
      // one; without it the record gets a default Timestamp.
      r.ConnectTime = times.connect.value_or(Timestamp{});
      // A command that ended well just as the deadline struck keeps its success beside -4.
      r.Success = s.end == SessionEnd::success;
      if (outcome.end == HostEnd::ran) {
        r.ExitCode = sessionExitCode(s);
      } else {
        // The session's own status is not reported here, even if it had one: the deadline's code
        // takes its place.
        r.ExitCode = kDeadlineAfterConnect.exitCode;
        // The tool's words follow the output, which is left as it came.
        s.output.append(Stream::tool, "timed out.");
      }
      r.Result = std::move(s.output);
      break;
    }
    case HostEnd::deadlineBeforeConnect:
      r.ExitCode = kDeadlineBeforeConnect.exitCode;
      r.Result = "timed out. exited with connect";
      break;
    // Host passes no session when it is cancelled, so output captured until then is not in the
    // record, and ConnectTime keeps its default even if the host had connected.
    case HostEnd::cancelled:
      r.ExitCode = kCancelled.exitCode;
      r.Result = "killed by signal";
      break;
  }
  return r;
}

}  // namespace vorn
