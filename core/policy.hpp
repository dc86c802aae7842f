#pragma once
// The program's policy: default and extreme limits, the exit codes of a host's record and of the
// process, and the words a command may not contain unless allowed.
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace vorn {

inline constexpr int64_t VORNThreads = 200;      // default concurrency
inline constexpr int64_t VORNMaxThreads = 2000;  // highest concurrency
inline constexpr int64_t VORNTimeout = 60;       // default per-host deadline, seconds
inline constexpr int64_t VORNMinTimeout = 10;    // lowest accepted deadline, seconds
inline constexpr int VORNPort = 22;
inline constexpr std::chrono::seconds kDialTimeout{8};
// How long a name's newest connect attempt has before its next address joins the race
// (RFC 8305's connection attempt delay).
inline constexpr std::chrono::milliseconds kConnectionAttemptDelay{250};

// The tool's own outcomes, reported per host as negative exit codes.
inline constexpr int64_t VORNDialErrorExitCode = -1;
inline constexpr int64_t VORNAuthFailExitCode = -2;
inline constexpr int64_t VORNDialTimeoutExitCode = -3;
inline constexpr int64_t VORNTimeoutExitCode = -4;
inline constexpr int64_t VORNKilledExitCode = -5;
inline constexpr int64_t VORNUnknownExitCode = -6;

// Exit statuses of the process itself.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;

// Commands containing any of these substrings are refused unless explicitly allowed.
inline constexpr std::array<std::string_view, 5> kCommandBlacklist = {"init", "shutdown", "reboot",
                                                                      "rm ", "base64"};

}  // namespace vorn
