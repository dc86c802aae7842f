// A record's outcome in words and as a class, the part of its text the host printed, and which
// hosts of a cancelled run never started.
#include "results/outcome.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records.hpp"

namespace results {
namespace {

// The sign decides the wording: a negative code without a phrase of its own, such as -7, is an
// unknown failure, while a positive one is shown as "exit N". Zero gets a phrase because the
// record failed without a status to report.
TEST(FailureKind, ToolCodesByPhraseOthersByNumber) {
  struct Case {
    int64_t code;
    const char* want;
  };
  const std::vector<Case> cases = {
      {-1, "connection refused or unreachable (-1)"},
      {-2, "ssh handshake or login failed (-2)"},
      {-3, "timed out while connecting (-3)"},
      {-4, "timed out while running (-4)"},
      {-5, "cancelled by a signal (-5)"},
      {-6, "could not connect (other error) (-6)"},
      {0, "no exit status (0)"},
      {-7, "unknown failure (-7)"},
      {1, "exit 1"},
      {137, "exit 137"},
  };
  for (const Case& c : cases) EXPECT_EQ(failureKind(c.code), c.want) << c.code;
}

TEST(OutcomeText, AndOutcomeOf) {
  struct Case {
    RecordParts parts;
    // Set by hand on the record, so this test does not depend on markNeverStarted.
    bool neverStarted;
    const char* text;
    Outcome outcome;
  };
  // Success decides the class first: a successful -4 is drawn as succeeded, though its text also
  // names the timeout. Among failures, -3 and -4 share timedOut, and the unknown -9 falls in with
  // -5 as killed. Only the flag turns a -5 into neverStarted.
  const std::vector<Case> cases = {
      {{"h", true, 0, ""}, false, "succeeded", Outcome::succeeded},
      {{"h", true, -4, "done\ntimed out."},
       false,
       "succeeded, then timed out while running (-4)",
       Outcome::succeeded},
      {{"h", false, 3, ""}, false, "exit 3", Outcome::commandFailed},
      {{"h", false, 0, ""}, false, "no exit status (0)", Outcome::commandFailed},
      {{"h", false, -1, ""}, false, "connection refused or unreachable (-1)", Outcome::unreachable},
      {{"h", false, -2, ""}, false, "ssh handshake or login failed (-2)", Outcome::unreachable},
      {{"h", false, -6, ""}, false, "could not connect (other error) (-6)", Outcome::unreachable},
      {{"h", false, -3, ""}, false, "timed out while connecting (-3)", Outcome::timedOut},
      {{"h", false, -4, ""}, false, "timed out while running (-4)", Outcome::timedOut},
      {{"h", false, -5, ""}, false, "cancelled by a signal (-5)", Outcome::killed},
      {{"h", false, -9, ""}, false, "unknown failure (-9)", Outcome::killed},
      {{"h", false, -5, ""}, true, "cancelled before starting (-5)", Outcome::neverStarted},
  };
  OutputTable outputs;
  for (const Case& c : cases) {
    Record r = makeRecord(c.parts, outputs);
    r.neverStarted = c.neverStarted;
    EXPECT_EQ(outcomeText(r), c.text);
    EXPECT_EQ(outcomeOf(r), c.outcome) << c.text;
  }
}

TEST(HostOutput, LeavesOutVornsOwnWords) {
  struct Case {
    int64_t code;
    std::string result;
    bool ownText;
    std::string want;
  };
  // For -4 the closing words are cut together with the one line feed before them, so
  // "part\n\ntimed out." leaves "part\n". They count only as the whole last line: "parttimed out."
  // and "timed out. soon" come back unchanged. The other negative codes yield nothing, even when
  // the text begins with "timed out.", as for -3.
  const std::vector<Case> cases = {
      {0, "ok\n", false, "ok\n"},
      {1, "boom", false, "boom"},
      {137, "", false, ""},
      {-4, "timed out.", false, ""},
      {-4, "part\ntimed out.", false, "part"},
      {-4, "part\n\ntimed out.", false, "part\n"},
      {-4, "parttimed out.", false, "parttimed out."},  // not vorn's line: the host's
      {-4, "timed out. soon", false, "timed out. soon"},
      {-1, "dial tcp 10.0.0.1:22: connect: connection refused", true, ""},
      {-3, "timed out. exited with connect", true, ""},
      {-5, "killed by signal", true, ""},
  };
  OutputTable outputs;
  for (const Case& c : cases) {
    // Success follows from code 0 here, so every other code makes a failed record.
    const Record r = makeRecord({"h", c.code == 0, c.code, c.result}, outputs);
    EXPECT_EQ(vornsOwnText(r), c.ownText) << c.code << " " << c.result;
    EXPECT_EQ(hostOutput(r, c.result), c.want) << c.code << " " << c.result;
  }
}

// Each run on its own: a -5 host that started no earlier than the first -5 host of its run ended
// never started; one with a start time of zero, or a successful one, is not judged.
TEST(MarkNeverStarted, PerRunFromTheFirstCancelledEnd) {
  OutputTable outputs;
  // In run 0 the first -5 failure ends at 5: "waiting" starts at 5 and is marked, "started-before"
  // at 4.5 is not. "failed-later" starts after that moment but has code 1. In run 1 the limit is
  // 9, so "other-run-early", started at 5, stays unmarked; run 0's limit would have marked it.
  std::vector<Record> records = makeRecords(
      {
          {"running", false, -5, "", 0, 5},
          {"waiting", false, -5, "", 5, 5},
          {"started-before", false, -5, "", 4.5, 5.5},
          {"done", true, 0, "", 0, 3},
          {"failed-later", false, 1, "", 6, 7},
          {"succeeded-at-cancel", true, -5, "", 6, 6},
          {"other-run-running", false, -5, "", 0, 9, 1},
          {"other-run-waiting", false, -5, "", 9, 9, 1},
          {"other-run-early", false, -5, "", 5, 9, 1},
      },
      outputs);
  // RecordParts cannot express the zero time, so the start is replaced afterwards. The host ends
  // at 7, later than run 0's limit of 5, and so leaves that limit where it is.
  Record zeroStart = makeRecord({"zero-start", false, -5, "", 7, 7}, outputs);
  zeroStart.start = Moment{0, true};
  records.push_back(zeroStart);
  markNeverStarted(records);
  // Collecting the marked addresses shows both a host missed and a host marked by mistake.
  std::vector<std::string> never;
  for (const Record& r : records) {
    if (r.neverStarted) never.push_back(r.address);
  }
  EXPECT_EQ(never, (std::vector<std::string>{"waiting", "other-run-waiting"}));
}

}  // namespace
}  // namespace results
