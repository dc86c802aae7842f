#pragma once
// The program's policy: default and extreme limits, the exit codes of the process, and the words a
// command may not contain unless allowed. A host's exit codes are in core/outcome_table.hpp.
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/outcome_table.hpp"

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

// Exit statuses of the process itself.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;

// Commands containing any of these substrings are refused unless explicitly allowed.
inline constexpr std::array<std::string_view, 5> kCommandBlacklist = {"init", "shutdown", "reboot",
                                                                      "rm ", "base64"};

}  // namespace vorn
