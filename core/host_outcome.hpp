#pragma once
// How one host's life ended, and the one function that turns that into its record. Every
// record a host reports is built here, and so is every one of the tool's negative exit codes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/host_output.hpp"
#include "core/result.hpp"

namespace vorn {

// Why a connection attempt failed, beside the text the operator reads.
enum class FailureKind {
  dial,       // the TCP connection: lookup, refused, unreachable, the dial limit
  handshake,  // key exchange, host key, authentication
  other,      // anything else, e.g. a private key that cannot be parsed
};

struct [[nodiscard]] HostFailure {
  FailureKind kind = FailureKind::other;
  std::string text;
};

// The exit code of each kind of failure.
int64_t exitCodeFor(FailureKind kind);

// How a remote session ended, in the order the outcome is decided. The last two give the record
// kNoExitStatus (core/outcome_table.hpp).
enum class SessionEnd {
  success,        // exit status 0, or started in asynchronous mode
  exitStatus,     // non-zero status, or 128+N from an exit signal
  missingStatus,  // neither status nor signal (a dropped connection, a bare close)
  otherError,     // session not opened or started
};

// What the remote command left: how it ended, its status, and both streams as they arrived.
struct SessionResult {
  SessionEnd end = SessionEnd::otherError;
  int64_t exitStatus = 0;  // with SessionEnd::exitStatus
  HostOutput output;
};

// Exit status for an "exit-signal" name: 128 plus the signal's number, 128 when unknown.
int exitCodeForSignal(std::string_view name);

enum class HostEnd {
  failed,  // the connection attempt failed
  ran,     // the session ended on its own
  deadlineBeforeConnect,
  deadlineAfterConnect,  // with what the session had gathered
  cancelled,             // the run was cancelled (also before the host was started)
};

struct HostOutcome {
  HostEnd end = HostEnd::cancelled;
  HostFailure failure;    // failed
  SessionResult session;  // ran, deadlineAfterConnect
};

// The moments the record carries; `connect` is unset when no connection was established.
struct HostTimes {
  Timestamp start;
  std::optional<Timestamp> connect;
  Timestamp end;
};

// The host's one record, its output as captured: what is shown of it, and how, is decided where
// it is shown.
result finishRecord(std::string address, const HostTimes& times, HostOutcome outcome);

}  // namespace vorn
