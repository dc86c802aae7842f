#pragma once
// The tool's own outcomes of a host, each with its exit code, its name and the phrase an operator
// reads. Header-only and free of libssh: vorn-report reads reports with this same table.
#include <array>
#include <cstdint>
#include <string_view>

namespace vorn {

// The exit codes a record gets from the tool rather than from the remote command.
inline constexpr int64_t VORNDialErrorExitCode = -1;
inline constexpr int64_t VORNAuthFailExitCode = -2;
inline constexpr int64_t VORNDialTimeoutExitCode = -3;
inline constexpr int64_t VORNTimeoutExitCode = -4;
inline constexpr int64_t VORNKilledExitCode = -5;
inline constexpr int64_t VORNUnknownExitCode = -6;
// A session that ended without an exit status or signal (a dropped connection, a bare close, a
// channel that never opened): success false with exit code 0, the output kept as captured.
inline constexpr int64_t VORNNoExitStatusExitCode = 0;

struct ToolOutcome {
  int64_t exitCode;
  std::string_view name;    // what the code is called where it is decided
  std::string_view phrase;  // what vorn-report prints for it, before " (code)"
};

inline constexpr ToolOutcome kDialFailed{VORNDialErrorExitCode, "dial failed",
                                         "connection refused or unreachable"};
inline constexpr ToolOutcome kHandshakeFailed{VORNAuthFailExitCode, "handshake failed",
                                              "ssh handshake or login failed"};
inline constexpr ToolOutcome kDeadlineBeforeConnect{
    VORNDialTimeoutExitCode, "deadline before connect", "timed out while connecting"};
inline constexpr ToolOutcome kDeadlineAfterConnect{VORNTimeoutExitCode, "deadline after connect",
                                                   "timed out while running"};
inline constexpr ToolOutcome kCancelled{VORNKilledExitCode, "cancelled", "cancelled by a signal"};
inline constexpr ToolOutcome kOtherFailure{VORNUnknownExitCode, "other failure",
                                           "could not connect (other error)"};
// Only a failed record means this by code 0; a successful one with code 0 is the command's own.
inline constexpr ToolOutcome kNoExitStatus{VORNNoExitStatusExitCode, "no exit status",
                                           "no exit status"};

inline constexpr std::array<ToolOutcome, 7> kToolOutcomes = {
    kDialFailed, kHandshakeFailed, kDeadlineBeforeConnect, kDeadlineAfterConnect,
    kCancelled,  kOtherFailure,    kNoExitStatus,
};

// The tool's outcome a failed record with this exit code stands for; nullptr for a code the
// remote command gave (or an unknown negative one).
constexpr const ToolOutcome* toolOutcomeFor(int64_t exitCode) {
  for (const ToolOutcome& o : kToolOutcomes) {
    if (o.exitCode == exitCode) return &o;
  }
  return nullptr;
}

}  // namespace vorn
