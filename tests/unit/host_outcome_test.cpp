// Every way a host ends, turned into its one record.
#include "core/host_outcome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "render/result_text.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// A moment `ms` after a fixed base, with a different base for each clock: at(30ms) is 100 h + 30
// ms on the steady clock and 1000 h + 30 ms on the wall clock.
Timestamp at(std::chrono::milliseconds ms) {
  Timestamp t;
  t.mono = std::chrono::steady_clock::time_point{} + 100h + ms;
  t.wall = std::chrono::system_clock::time_point{} + 1000h + ms;
  // Marks the time as set; the flag, not the clock value, is what the checks below read to see
  // that a host never connected.
  t.isZero = false;
  return t;
}

// A finished session with all its output on standard output. The status matters to the rows that
// end with exitStatus; the others leave it at 0.
SessionResult session(SessionEnd end, std::string output, int64_t status = 0) {
  SessionResult s;
  s.end = end;
  s.exitStatus = status;
  s.output.append(Stream::standardOutput, output);
  return s;
}

TEST(FinishRecord, EveryOutcome) {
  struct Case {
    const char* name;
    HostOutcome outcome;
    bool connected;
    bool success;
    int64_t exitCode;
    std::string text;
  };
  // The deadline's code -4 replaces even a reported status of 7, while Success still follows how
  // the session ended. 4294967292 is 2^32 - 4: cut to 32 signed bits it would read as -4, the
  // deadline's code, so it must stay 64 bits wide. In the text one final newline goes ("e\n\n"
  // shows as "e\n"), and "timed out." starts on its own line: "p" gains a newline before it,
  // "part\n" does not.
  Case cases[] = {
      {"dial failure",
       {HostEnd::failed, {FailureKind::dial, "dial tcp: x"}, {}},
       false,
       false,
       -1,
       "dial tcp: x"},
      {"handshake failure",
       {HostEnd::failed, {FailureKind::handshake, "ssh: handshake failed: y"}, {}},
       false,
       false,
       -2,
       "ssh: handshake failed: y"},
      {"other failure",
       {HostEnd::failed, {FailureKind::other, "ssh: no key found"}, {}},
       false,
       false,
       -6,
       "ssh: no key found"},
      {"ran, status 0",
       {HostEnd::ran, {}, session(SessionEnd::success, "out\n")},
       true,
       true,
       0,
       "out"},
      {"ran, status 3",
       {HostEnd::ran, {}, session(SessionEnd::exitStatus, "e\n\n", 3)},
       true,
       false,
       3,
       "e\n"},
      {"ran, large status",
       {HostEnd::ran, {}, session(SessionEnd::exitStatus, "", 4294967292)},
       true,
       false,
       4294967292,
       ""},
      {"ran, no status",
       {HostEnd::ran, {}, session(SessionEnd::missingStatus, "o")},
       true,
       false,
       0,
       "o"},
      {"ran, session not opened",
       {HostEnd::ran, {}, session(SessionEnd::otherError, "")},
       true,
       false,
       0,
       ""},
      {"deadline before connect",
       {HostEnd::deadlineBeforeConnect, {}, {}},
       false,
       false,
       -3,
       "timed out. exited with connect"},
      {"deadline, no output",
       {HostEnd::deadlineAfterConnect, {}, session(SessionEnd::missingStatus, "")},
       true,
       false,
       -4,
       "timed out."},
      {"deadline, output",
       {HostEnd::deadlineAfterConnect, {}, session(SessionEnd::missingStatus, "part\n")},
       true,
       false,
       -4,
       "part\ntimed out."},
      {"deadline with status 7",
       {HostEnd::deadlineAfterConnect, {}, session(SessionEnd::exitStatus, "p", 7)},
       true,
       false,
       -4,
       "p\ntimed out."},
      {"deadline as it ended well",
       {HostEnd::deadlineAfterConnect, {}, session(SessionEnd::success, "done")},
       true,
       true,
       -4,
       "done\ntimed out."},
      {"cancelled", {HostEnd::cancelled, {}, {}}, false, false, -5, "killed by signal"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read now, because the outcome is moved into finishRecord below.
    const HostEnd end = c.outcome.end;
    // Three distinct moments, so a swapped pair would show. Every case gets a connect time, even
    // those that never connected, so the record has to choose by how the host ended.
    HostTimes times{at(0ms), at(30ms), at(50ms)};
    result r = finishRecord("h1:2222", times, std::move(c.outcome));
    EXPECT_EQ(r.Address, "h1:2222");
    EXPECT_EQ(r.Success, c.success);
    EXPECT_EQ(r.ExitCode, c.exitCode);
    EXPECT_EQ(ResultText(r, {.disableColor = true}).str(), c.text);
    EXPECT_EQ(r.StartTime.mono, times.start.mono);
    EXPECT_EQ(r.EndTime.mono, times.end.mono);
    // Tested first, since the failed rows also have `connected` false and would otherwise be
    // expected to have a zero connect time.
    if (end == HostEnd::failed) {
      EXPECT_EQ(r.ConnectTime.mono, r.EndTime.mono);  // the attempt's end, both
    } else if (c.connected) {
      EXPECT_EQ(r.ConnectTime.mono, times.connect->mono);
    } else {
      EXPECT_TRUE(r.ConnectTime.isZero);
    }
  }
}

// 128 plus the signal's number, as shells report it: KILL is 9, so 137; TERM is 15, so 143. WINCH
// has a number too, but here it gets the bare 128, like an empty name.
TEST(FinishRecord, SignalNamesGiveTheirShellStatus) {
  EXPECT_EQ(exitCodeForSignal("KILL"), 137);
  EXPECT_EQ(exitCodeForSignal("TERM"), 143);
  EXPECT_EQ(exitCodeForSignal("HUP"), 129);
  EXPECT_EQ(exitCodeForSignal("WINCH"), 128);
  EXPECT_EQ(exitCodeForSignal(""), 128);
}

}  // namespace
}  // namespace vorn
