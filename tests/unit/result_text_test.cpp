// The text vorn shows for a record: interleavings of standard output and standard error through
// every output mode, as the result line and the JSON "result" member, the trailing-newline rule,
// the painting of standard error and the tool's words after the output.
//
// The interleavings' expected bytes are those vorn printed when the capture itself painted
// standard error and picked the stream to keep; not one of them may change.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/host_outcome.hpp"
#include "painting_guard.hpp"
#include "vorn/report.hpp"

namespace vorn {
namespace {

// Checks the text shown for a record by building records in memory, with no command run and no
// connection opened. The first test walks the table kCases: render turns an interleaving, a mode
// and an end into a record through finishRecord, and the test compares its line and its JSON text
// byte for byte. The later tests build their records by hand or with recordWithOutput and look at
// trimming, painting, searching and releasing one at a time. Painting is a setting outside the
// record, so a ScopedPainting must be alive while a text that depends on it is made.
struct Chunk {
  bool standardError;
  // May be empty. An empty standard-error chunk still gets its paint and reset in the painted
  // colour mode, so the cases {6, 3} expect a bare "\x1b[33m\x1b[0m" at each place where one
  // stood.
  std::string text;
};

struct Interleaving {
  const char* name;
  // In order of arrival over both streams. They are appended one by one and not joined first, so
  // the neighbours "e1" and "e2\n" of interleaving 5 stay two pieces, each painted by itself.
  std::vector<Chunk> chunks;
};

// kCases names these entries by position, counted from 0. Put a new one at the end: one inserted
// in the middle would shift the later entries under expectations written for others.
const std::vector<Interleaving> kInterleavings = {
    {"nothing", {}},
    {"stdout ending in a newline", {{false, "hello\n"}}},
    {"stderr ending in a newline", {{true, "oops\n"}}},
    {"stdout, stderr, stdout", {{false, "o1\n"}, {true, "e1\n"}, {false, "o2\n"}}},
    {"stderr last, ending in a newline", {{false, "o1\n"}, {true, "e1\n"}}},
    {"two stderr chunks in a row", {{true, "e1"}, {true, "e2\n"}}},
    {"empty chunks among them", {{false, ""}, {true, ""}, {false, "a\n"}, {true, ""}}},
    {"the final newline alone in stderr", {{false, "abc"}, {true, "\n"}}},
    {"two newlines in each stream", {{false, "x\n\n"}, {true, "y\n\n"}}},
    {"a reset the host printed after a newline", {{false, "abcd\n\x1b[0m"}}},
    {"stderr first, stdout without a newline", {{true, "warn\n"}, {false, "done"}}},
    {"a UTF-8 sequence cut between the streams", {{false, "caf\xc3"}, {true, "\xa9\n"}}},
};

struct Mode {
  const char* name;
  // Smart mode shows one stream: standard output when the session ended in success, otherwise
  // standard error, and that without paint. Interleaving 3 thus gives "o1\no2" for End::ok and
  // "e1" for End::failed.
  bool smart;
  // Besides taking colour from the line, this narrows the newline rule to a newline at the very
  // end. "abcd\n\x1b[0m" therefore keeps its newline under {9, 2} and loses it under {9, 3}.
  bool disableColor;
  // Separate from disableColor, as the last mode shows: with colour allowed but painting off no
  // escapes are added, yet the newline before a reset printed by the host is still dropped. {9, 4}
  // expects "abcd\x1b[0m" after a line head without colour.
  bool painting;
};

// Also named by position in kCases, so the order is part of the expectations. The last two entries
// differ in painting alone, which separates what follows from the painting setting from what
// follows from disableColor.
const std::vector<Mode> kModes = {
    {"smart", true, false, true},
    {"smart -d", true, true, false},
    {"plain", false, true, false},
    {"colour", false, false, true},
    {"colour, not painting", false, false, false},
};

// How the session ended: status 0, status 3, no status (false:0), the deadline with no status,
// the deadline just as the command ended well.
enum class End { ok, failed, noStatus, deadline, okAtDeadline };

struct Rendered {
  // The head with id, time, status and host, then the shown text and the tool's words, each closed
  // by a newline. A text that is empty after trimming adds no line at all, so interleaving 0 with
  // End::ok ends right after the head.
  std::string line;
  std::string json;  // the "result" member
};

// With `release`, what the mode never shows is given back first, as the report does with the
// records it keeps for its JSON array.
Rendered render(const Interleaving& in, const Mode& m, End e, bool release) {
  // Held until render returns, because both renderings below depend on the setting. Ended earlier,
  // it would leave modes 3 and 4 with the same bytes.
  ScopedPainting painting(m.painting);
  HostOutcome o;
  // Both streams go into the one output object in the order of the chunks. That order is what lets
  // the modes that are not smart show o1, e1, o2 as they came, and not one stream after the other.
  for (const Chunk& c : in.chunks) {
    o.session.output.append(c.standardError ? Stream::standardError : Stream::standardOutput,
                            c.text);
  }
  // Success is decided here, apart from the deadline below: okAtDeadline counts as a success and
  // deadline as a session without a status. This is why the first expects "true:-4" and the second
  // "false:-4".
  o.session.end = e == End::ok || e == End::okAtDeadline ? SessionEnd::success
                  : e == End::failed                     ? SessionEnd::exitStatus
                                                         : SessionEnd::missingStatus;
  // A deadline changes the host's end and leaves the session's end alone. The -4 and the words
  // "timed out." in the expected bytes follow from this value, for they appear with both deadline
  // ends and with no other.
  o.end =
      e == End::deadline || e == End::okAtDeadline ? HostEnd::deadlineAfterConnect : HostEnd::ran;
  // Only End::failed carries a status other than 0. A missing status also leaves 0 here, so the
  // line tells it from a success by "false:0" against "true:0".
  o.session.exitStatus = e == End::failed ? 3 : 0;
  // The outcome is moved into the record, so o must not be read after this line. The zero
  // HostTimes give the fixed "0s" in each expected line; real times would make the bytes differ
  // from run to run.
  result r = finishRecord("h", HostTimes{}, std::move(o));
  // Set by hand, for the expected lines all begin with "[1]".
  r.Id = 1;
  // Must come before the two renderings and be given the mode they use. Released for another mode,
  // the record could lose the very stream that is about to be shown.
  if (release) releaseUnshown(r, TextMode{m.smart, m.disableColor});
  Rendered out;
  out.line = resultLine(r, LineOptions{.disableColor = m.disableColor, .smart = m.smart});
  appendJsonString(out.json, ResultText(r, TextMode{m.smart, m.disableColor}));
  return out;
}

// One expectation for render, its first two members being indexes into kInterleavings and kModes.
// {3, 0, End::failed} reads: "o1\n", "e1\n", "o2\n" in smart mode with status 3; standard error is
// picked, "e1\n" loses its newline for the JSON "e1", and the line closes it with a newline again.
// Interleavings 0, 3, 4, 6 and 9 are listed with all five ends, the others with ok and failed.
struct Case {
  size_t interleaving;
  size_t mode;
  End end;
  std::string line;
  std::string json;
};

// clang-format off
const std::vector<Case> kCases = {
    {0, 0, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \n",
     "\"\""},
    {0, 0, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \n",
     "\"\""},
    {0, 0, End::noStatus,
     "[1] 0s [\x1b[31mfalse\x1b[0m:0] h \n",
     "\"\""},
    {0, 0, End::deadline,
     "[1] 0s [\x1b[31mfalse\x1b[0m:-4] h \n\x1b[31mtimed out.\x1b[0m\n",
     "\"timed out.\""},
    {0, 0, End::okAtDeadline,
     "[1] 0s [\x1b[32mtrue\x1b[0m:-4] h \n\x1b[31mtimed out.\x1b[0m\n",
     "\"timed out.\""},
    {0, 1, End::ok,
     "[1] 0s [true:0] h \n",
     "\"\""},
    {0, 1, End::failed,
     "[1] 0s [false:3] h \n",
     "\"\""},
    {0, 1, End::noStatus,
     "[1] 0s [false:0] h \n",
     "\"\""},
    {0, 1, End::deadline,
     "[1] 0s [false:-4] h \ntimed out.\n",
     "\"timed out.\""},
    {0, 1, End::okAtDeadline,
     "[1] 0s [true:-4] h \ntimed out.\n",
     "\"timed out.\""},
    {0, 2, End::ok,
     "[1] 0s [true:0] h \n",
     "\"\""},
    {0, 2, End::failed,
     "[1] 0s [false:3] h \n",
     "\"\""},
    {0, 2, End::noStatus,
     "[1] 0s [false:0] h \n",
     "\"\""},
    {0, 2, End::deadline,
     "[1] 0s [false:-4] h \ntimed out.\n",
     "\"timed out.\""},
    {0, 2, End::okAtDeadline,
     "[1] 0s [true:-4] h \ntimed out.\n",
     "\"timed out.\""},
    {0, 3, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \n",
     "\"\""},
    {0, 3, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \n",
     "\"\""},
    {0, 3, End::noStatus,
     "[1] 0s [\x1b[31mfalse\x1b[0m:0] h \n",
     "\"\""},
    {0, 3, End::deadline,
     "[1] 0s [\x1b[31mfalse\x1b[0m:-4] h \n\x1b[31mtimed out.\x1b[0m\n",
     "\"timed out.\""},
    {0, 3, End::okAtDeadline,
     "[1] 0s [\x1b[32mtrue\x1b[0m:-4] h \n\x1b[31mtimed out.\x1b[0m\n",
     "\"timed out.\""},
    {0, 4, End::ok,
     "[1] 0s [true:0] h \n",
     "\"\""},
    {0, 4, End::failed,
     "[1] 0s [false:3] h \n",
     "\"\""},
    {0, 4, End::noStatus,
     "[1] 0s [false:0] h \n",
     "\"\""},
    {0, 4, End::deadline,
     "[1] 0s [false:-4] h \ntimed out.\n",
     "\"timed out.\""},
    {0, 4, End::okAtDeadline,
     "[1] 0s [true:-4] h \ntimed out.\n",
     "\"timed out.\""},
    {1, 0, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \nhello\n",
     "\"hello\""},
    {1, 0, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \n",
     "\"\""},
    {1, 1, End::ok,
     "[1] 0s [true:0] h \nhello\n",
     "\"hello\""},
    {1, 1, End::failed,
     "[1] 0s [false:3] h \n",
     "\"\""},
    {1, 2, End::ok,
     "[1] 0s [true:0] h \nhello\n",
     "\"hello\""},
    {1, 2, End::failed,
     "[1] 0s [false:3] h \nhello\n",
     "\"hello\""},
    {1, 3, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \nhello\n",
     "\"hello\""},
    {1, 3, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \nhello\n",
     "\"hello\""},
    {1, 4, End::ok,
     "[1] 0s [true:0] h \nhello\n",
     "\"hello\""},
    {1, 4, End::failed,
     "[1] 0s [false:3] h \nhello\n",
     "\"hello\""},
    {2, 0, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \n",
     "\"\""},
    {2, 0, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \noops\n",
     "\"oops\""},
    {2, 1, End::ok,
     "[1] 0s [true:0] h \n",
     "\"\""},
    {2, 1, End::failed,
     "[1] 0s [false:3] h \noops\n",
     "\"oops\""},
    {2, 2, End::ok,
     "[1] 0s [true:0] h \noops\n",
     "\"oops\""},
    {2, 2, End::failed,
     "[1] 0s [false:3] h \noops\n",
     "\"oops\""},
    {2, 3, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \n\x1b[33moops\x1b[0m\n",
     "\"\\u001b[33moops\\u001b[0m\""},
    {2, 3, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \n\x1b[33moops\x1b[0m\n",
     "\"\\u001b[33moops\\u001b[0m\""},
    {2, 4, End::ok,
     "[1] 0s [true:0] h \noops\n",
     "\"oops\""},
    {2, 4, End::failed,
     "[1] 0s [false:3] h \noops\n",
     "\"oops\""},
    {3, 0, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \no1\no2\n",
     "\"o1\\no2\""},
    {3, 0, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \ne1\n",
     "\"e1\""},
    {3, 0, End::noStatus,
     "[1] 0s [\x1b[31mfalse\x1b[0m:0] h \ne1\n",
     "\"e1\""},
    {3, 0, End::deadline,
     "[1] 0s [\x1b[31mfalse\x1b[0m:-4] h \ne1\n\x1b[31mtimed out.\x1b[0m\n",
     "\"e1\\ntimed out.\""},
    {3, 0, End::okAtDeadline,
     "[1] 0s [\x1b[32mtrue\x1b[0m:-4] h \no1\no2\n\x1b[31mtimed out.\x1b[0m\n",
     "\"o1\\no2\\ntimed out.\""},
    {3, 1, End::ok,
     "[1] 0s [true:0] h \no1\no2\n",
     "\"o1\\no2\""},
    {3, 1, End::failed,
     "[1] 0s [false:3] h \ne1\n",
     "\"e1\""},
    {3, 1, End::noStatus,
     "[1] 0s [false:0] h \ne1\n",
     "\"e1\""},
    {3, 1, End::deadline,
     "[1] 0s [false:-4] h \ne1\ntimed out.\n",
     "\"e1\\ntimed out.\""},
    {3, 1, End::okAtDeadline,
     "[1] 0s [true:-4] h \no1\no2\ntimed out.\n",
     "\"o1\\no2\\ntimed out.\""},
    {3, 2, End::ok,
     "[1] 0s [true:0] h \no1\ne1\no2\n",
     "\"o1\\ne1\\no2\""},
    {3, 2, End::failed,
     "[1] 0s [false:3] h \no1\ne1\no2\n",
     "\"o1\\ne1\\no2\""},
    {3, 2, End::noStatus,
     "[1] 0s [false:0] h \no1\ne1\no2\n",
     "\"o1\\ne1\\no2\""},
    {3, 2, End::deadline,
     "[1] 0s [false:-4] h \no1\ne1\no2\ntimed out.\n",
     "\"o1\\ne1\\no2\\ntimed out.\""},
    {3, 2, End::okAtDeadline,
     "[1] 0s [true:-4] h \no1\ne1\no2\ntimed out.\n",
     "\"o1\\ne1\\no2\\ntimed out.\""},
    {3, 3, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \no1\n\x1b[33me1\n\x1b[0mo2\n",
     "\"o1\\n\\u001b[33me1\\n\\u001b[0mo2\""},
    {3, 3, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \no1\n\x1b[33me1\n\x1b[0mo2\n",
     "\"o1\\n\\u001b[33me1\\n\\u001b[0mo2\""},
    {3, 3, End::noStatus,
     "[1] 0s [\x1b[31mfalse\x1b[0m:0] h \no1\n\x1b[33me1\n\x1b[0mo2\n",
     "\"o1\\n\\u001b[33me1\\n\\u001b[0mo2\""},
    {3, 3, End::deadline,
     "[1] 0s [\x1b[31mfalse\x1b[0m:-4] h \no1\n\x1b[33me1\n\x1b[0mo2\n\x1b[31mtimed out.\x1b[0m\n",
     "\"o1\\n\\u001b[33me1\\n\\u001b[0mo2\\ntimed out.\""},
    {3, 3, End::okAtDeadline,
     "[1] 0s [\x1b[32mtrue\x1b[0m:-4] h \no1\n\x1b[33me1\n\x1b[0mo2\n\x1b[31mtimed out.\x1b[0m\n",
     "\"o1\\n\\u001b[33me1\\n\\u001b[0mo2\\ntimed out.\""},
    {3, 4, End::ok,
     "[1] 0s [true:0] h \no1\ne1\no2\n",
     "\"o1\\ne1\\no2\""},
    {3, 4, End::failed,
     "[1] 0s [false:3] h \no1\ne1\no2\n",
     "\"o1\\ne1\\no2\""},
    {3, 4, End::noStatus,
     "[1] 0s [false:0] h \no1\ne1\no2\n",
     "\"o1\\ne1\\no2\""},
    {3, 4, End::deadline,
     "[1] 0s [false:-4] h \no1\ne1\no2\ntimed out.\n",
     "\"o1\\ne1\\no2\\ntimed out.\""},
    {3, 4, End::okAtDeadline,
     "[1] 0s [true:-4] h \no1\ne1\no2\ntimed out.\n",
     "\"o1\\ne1\\no2\\ntimed out.\""},
    {4, 0, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \no1\n",
     "\"o1\""},
    {4, 0, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \ne1\n",
     "\"e1\""},
    {4, 0, End::noStatus,
     "[1] 0s [\x1b[31mfalse\x1b[0m:0] h \ne1\n",
     "\"e1\""},
    {4, 0, End::deadline,
     "[1] 0s [\x1b[31mfalse\x1b[0m:-4] h \ne1\n\x1b[31mtimed out.\x1b[0m\n",
     "\"e1\\ntimed out.\""},
    {4, 0, End::okAtDeadline,
     "[1] 0s [\x1b[32mtrue\x1b[0m:-4] h \no1\n\x1b[31mtimed out.\x1b[0m\n",
     "\"o1\\ntimed out.\""},
    {4, 1, End::ok,
     "[1] 0s [true:0] h \no1\n",
     "\"o1\""},
    {4, 1, End::failed,
     "[1] 0s [false:3] h \ne1\n",
     "\"e1\""},
    {4, 1, End::noStatus,
     "[1] 0s [false:0] h \ne1\n",
     "\"e1\""},
    {4, 1, End::deadline,
     "[1] 0s [false:-4] h \ne1\ntimed out.\n",
     "\"e1\\ntimed out.\""},
    {4, 1, End::okAtDeadline,
     "[1] 0s [true:-4] h \no1\ntimed out.\n",
     "\"o1\\ntimed out.\""},
    {4, 2, End::ok,
     "[1] 0s [true:0] h \no1\ne1\n",
     "\"o1\\ne1\""},
    {4, 2, End::failed,
     "[1] 0s [false:3] h \no1\ne1\n",
     "\"o1\\ne1\""},
    {4, 2, End::noStatus,
     "[1] 0s [false:0] h \no1\ne1\n",
     "\"o1\\ne1\""},
    {4, 2, End::deadline,
     "[1] 0s [false:-4] h \no1\ne1\ntimed out.\n",
     "\"o1\\ne1\\ntimed out.\""},
    {4, 2, End::okAtDeadline,
     "[1] 0s [true:-4] h \no1\ne1\ntimed out.\n",
     "\"o1\\ne1\\ntimed out.\""},
    {4, 3, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \no1\n\x1b[33me1\x1b[0m\n",
     "\"o1\\n\\u001b[33me1\\u001b[0m\""},
    {4, 3, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \no1\n\x1b[33me1\x1b[0m\n",
     "\"o1\\n\\u001b[33me1\\u001b[0m\""},
    {4, 3, End::noStatus,
     "[1] 0s [\x1b[31mfalse\x1b[0m:0] h \no1\n\x1b[33me1\x1b[0m\n",
     "\"o1\\n\\u001b[33me1\\u001b[0m\""},
    {4, 3, End::deadline,
     "[1] 0s [\x1b[31mfalse\x1b[0m:-4] h \no1\n\x1b[33me1\x1b[0m\n\x1b[31mtimed out.\x1b[0m\n",
     "\"o1\\n\\u001b[33me1\\u001b[0m\\ntimed out.\""},
    {4, 3, End::okAtDeadline,
     "[1] 0s [\x1b[32mtrue\x1b[0m:-4] h \no1\n\x1b[33me1\x1b[0m\n\x1b[31mtimed out.\x1b[0m\n",
     "\"o1\\n\\u001b[33me1\\u001b[0m\\ntimed out.\""},
    {4, 4, End::ok,
     "[1] 0s [true:0] h \no1\ne1\n",
     "\"o1\\ne1\""},
    {4, 4, End::failed,
     "[1] 0s [false:3] h \no1\ne1\n",
     "\"o1\\ne1\""},
    {4, 4, End::noStatus,
     "[1] 0s [false:0] h \no1\ne1\n",
     "\"o1\\ne1\""},
    {4, 4, End::deadline,
     "[1] 0s [false:-4] h \no1\ne1\ntimed out.\n",
     "\"o1\\ne1\\ntimed out.\""},
    {4, 4, End::okAtDeadline,
     "[1] 0s [true:-4] h \no1\ne1\ntimed out.\n",
     "\"o1\\ne1\\ntimed out.\""},
    {5, 0, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \n",
     "\"\""},
    {5, 0, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \ne1e2\n",
     "\"e1e2\""},
    {5, 1, End::ok,
     "[1] 0s [true:0] h \n",
     "\"\""},
    {5, 1, End::failed,
     "[1] 0s [false:3] h \ne1e2\n",
     "\"e1e2\""},
    {5, 2, End::ok,
     "[1] 0s [true:0] h \ne1e2\n",
     "\"e1e2\""},
    {5, 2, End::failed,
     "[1] 0s [false:3] h \ne1e2\n",
     "\"e1e2\""},
    {5, 3, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \n\x1b[33me1\x1b[0m\x1b[33me2\x1b[0m\n",
     "\"\\u001b[33me1\\u001b[0m\\u001b[33me2\\u001b[0m\""},
    {5, 3, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \n\x1b[33me1\x1b[0m\x1b[33me2\x1b[0m\n",
     "\"\\u001b[33me1\\u001b[0m\\u001b[33me2\\u001b[0m\""},
    {5, 4, End::ok,
     "[1] 0s [true:0] h \ne1e2\n",
     "\"e1e2\""},
    {5, 4, End::failed,
     "[1] 0s [false:3] h \ne1e2\n",
     "\"e1e2\""},
    {6, 0, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \na\n",
     "\"a\""},
    {6, 0, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \n",
     "\"\""},
    {6, 0, End::noStatus,
     "[1] 0s [\x1b[31mfalse\x1b[0m:0] h \n",
     "\"\""},
    {6, 0, End::deadline,
     "[1] 0s [\x1b[31mfalse\x1b[0m:-4] h \n\x1b[31mtimed out.\x1b[0m\n",
     "\"timed out.\""},
    {6, 0, End::okAtDeadline,
     "[1] 0s [\x1b[32mtrue\x1b[0m:-4] h \na\n\x1b[31mtimed out.\x1b[0m\n",
     "\"a\\ntimed out.\""},
    {6, 1, End::ok,
     "[1] 0s [true:0] h \na\n",
     "\"a\""},
    {6, 1, End::failed,
     "[1] 0s [false:3] h \n",
     "\"\""},
    {6, 1, End::noStatus,
     "[1] 0s [false:0] h \n",
     "\"\""},
    {6, 1, End::deadline,
     "[1] 0s [false:-4] h \ntimed out.\n",
     "\"timed out.\""},
    {6, 1, End::okAtDeadline,
     "[1] 0s [true:-4] h \na\ntimed out.\n",
     "\"a\\ntimed out.\""},
    {6, 2, End::ok,
     "[1] 0s [true:0] h \na\n",
     "\"a\""},
    {6, 2, End::failed,
     "[1] 0s [false:3] h \na\n",
     "\"a\""},
    {6, 2, End::noStatus,
     "[1] 0s [false:0] h \na\n",
     "\"a\""},
    {6, 2, End::deadline,
     "[1] 0s [false:-4] h \na\ntimed out.\n",
     "\"a\\ntimed out.\""},
    {6, 2, End::okAtDeadline,
     "[1] 0s [true:-4] h \na\ntimed out.\n",
     "\"a\\ntimed out.\""},
    {6, 3, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \n\x1b[33m\x1b[0ma\n\x1b[33m\x1b[0m\n",
     "\"\\u001b[33m\\u001b[0ma\\n\\u001b[33m\\u001b[0m\""},
    {6, 3, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \n\x1b[33m\x1b[0ma\n\x1b[33m\x1b[0m\n",
     "\"\\u001b[33m\\u001b[0ma\\n\\u001b[33m\\u001b[0m\""},
    {6, 3, End::noStatus,
     "[1] 0s [\x1b[31mfalse\x1b[0m:0] h \n\x1b[33m\x1b[0ma\n\x1b[33m\x1b[0m\n",
     "\"\\u001b[33m\\u001b[0ma\\n\\u001b[33m\\u001b[0m\""},
    {6, 3, End::deadline,
     "[1] 0s [\x1b[31mfalse\x1b[0m:-4] h \n\x1b[33m\x1b[0ma\n\x1b[33m\x1b[0m\n\x1b[31mtimed out.\x1b[0m\n",
     "\"\\u001b[33m\\u001b[0ma\\n\\u001b[33m\\u001b[0m\\ntimed out.\""},
    {6, 3, End::okAtDeadline,
     "[1] 0s [\x1b[32mtrue\x1b[0m:-4] h \n\x1b[33m\x1b[0ma\n\x1b[33m\x1b[0m\n\x1b[31mtimed out.\x1b[0m\n",
     "\"\\u001b[33m\\u001b[0ma\\n\\u001b[33m\\u001b[0m\\ntimed out.\""},
    {6, 4, End::ok,
     "[1] 0s [true:0] h \na\n",
     "\"a\""},
    {6, 4, End::failed,
     "[1] 0s [false:3] h \na\n",
     "\"a\""},
    {6, 4, End::noStatus,
     "[1] 0s [false:0] h \na\n",
     "\"a\""},
    {6, 4, End::deadline,
     "[1] 0s [false:-4] h \na\ntimed out.\n",
     "\"a\\ntimed out.\""},
    {6, 4, End::okAtDeadline,
     "[1] 0s [true:-4] h \na\ntimed out.\n",
     "\"a\\ntimed out.\""},
    {7, 0, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \nabc\n",
     "\"abc\""},
    {7, 0, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \n",
     "\"\""},
    {7, 1, End::ok,
     "[1] 0s [true:0] h \nabc\n",
     "\"abc\""},
    {7, 1, End::failed,
     "[1] 0s [false:3] h \n",
     "\"\""},
    {7, 2, End::ok,
     "[1] 0s [true:0] h \nabc\n",
     "\"abc\""},
    {7, 2, End::failed,
     "[1] 0s [false:3] h \nabc\n",
     "\"abc\""},
    {7, 3, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \nabc\x1b[33m\x1b[0m\n",
     "\"abc\\u001b[33m\\u001b[0m\""},
    {7, 3, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \nabc\x1b[33m\x1b[0m\n",
     "\"abc\\u001b[33m\\u001b[0m\""},
    {7, 4, End::ok,
     "[1] 0s [true:0] h \nabc\n",
     "\"abc\""},
    {7, 4, End::failed,
     "[1] 0s [false:3] h \nabc\n",
     "\"abc\""},
    {8, 0, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \nx\n\n",
     "\"x\\n\""},
    {8, 0, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \ny\n\n",
     "\"y\\n\""},
    {8, 1, End::ok,
     "[1] 0s [true:0] h \nx\n\n",
     "\"x\\n\""},
    {8, 1, End::failed,
     "[1] 0s [false:3] h \ny\n\n",
     "\"y\\n\""},
    {8, 2, End::ok,
     "[1] 0s [true:0] h \nx\n\ny\n\n",
     "\"x\\n\\ny\\n\""},
    {8, 2, End::failed,
     "[1] 0s [false:3] h \nx\n\ny\n\n",
     "\"x\\n\\ny\\n\""},
    {8, 3, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \nx\n\n\x1b[33my\n\x1b[0m\n",
     "\"x\\n\\n\\u001b[33my\\n\\u001b[0m\""},
    {8, 3, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \nx\n\n\x1b[33my\n\x1b[0m\n",
     "\"x\\n\\n\\u001b[33my\\n\\u001b[0m\""},
    {8, 4, End::ok,
     "[1] 0s [true:0] h \nx\n\ny\n\n",
     "\"x\\n\\ny\\n\""},
    {8, 4, End::failed,
     "[1] 0s [false:3] h \nx\n\ny\n\n",
     "\"x\\n\\ny\\n\""},
    {9, 0, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \nabcd\x1b[0m\n",
     "\"abcd\\u001b[0m\""},
    {9, 0, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \n",
     "\"\""},
    {9, 0, End::noStatus,
     "[1] 0s [\x1b[31mfalse\x1b[0m:0] h \n",
     "\"\""},
    {9, 0, End::deadline,
     "[1] 0s [\x1b[31mfalse\x1b[0m:-4] h \n\x1b[31mtimed out.\x1b[0m\n",
     "\"timed out.\""},
    {9, 0, End::okAtDeadline,
     "[1] 0s [\x1b[32mtrue\x1b[0m:-4] h \nabcd\x1b[0m\n\x1b[31mtimed out.\x1b[0m\n",
     "\"abcd\\u001b[0m\\ntimed out.\""},
    {9, 1, End::ok,
     "[1] 0s [true:0] h \nabcd\n\x1b[0m\n",
     "\"abcd\\n\\u001b[0m\""},
    {9, 1, End::failed,
     "[1] 0s [false:3] h \n",
     "\"\""},
    {9, 1, End::noStatus,
     "[1] 0s [false:0] h \n",
     "\"\""},
    {9, 1, End::deadline,
     "[1] 0s [false:-4] h \ntimed out.\n",
     "\"timed out.\""},
    {9, 1, End::okAtDeadline,
     "[1] 0s [true:-4] h \nabcd\n\x1b[0m\ntimed out.\n",
     "\"abcd\\n\\u001b[0m\\ntimed out.\""},
    {9, 2, End::ok,
     "[1] 0s [true:0] h \nabcd\n\x1b[0m\n",
     "\"abcd\\n\\u001b[0m\""},
    {9, 2, End::failed,
     "[1] 0s [false:3] h \nabcd\n\x1b[0m\n",
     "\"abcd\\n\\u001b[0m\""},
    {9, 2, End::noStatus,
     "[1] 0s [false:0] h \nabcd\n\x1b[0m\n",
     "\"abcd\\n\\u001b[0m\""},
    {9, 2, End::deadline,
     "[1] 0s [false:-4] h \nabcd\n\x1b[0m\ntimed out.\n",
     "\"abcd\\n\\u001b[0m\\ntimed out.\""},
    {9, 2, End::okAtDeadline,
     "[1] 0s [true:-4] h \nabcd\n\x1b[0m\ntimed out.\n",
     "\"abcd\\n\\u001b[0m\\ntimed out.\""},
    {9, 3, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \nabcd\x1b[0m\n",
     "\"abcd\\u001b[0m\""},
    {9, 3, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \nabcd\x1b[0m\n",
     "\"abcd\\u001b[0m\""},
    {9, 3, End::noStatus,
     "[1] 0s [\x1b[31mfalse\x1b[0m:0] h \nabcd\x1b[0m\n",
     "\"abcd\\u001b[0m\""},
    {9, 3, End::deadline,
     "[1] 0s [\x1b[31mfalse\x1b[0m:-4] h \nabcd\x1b[0m\n\x1b[31mtimed out.\x1b[0m\n",
     "\"abcd\\u001b[0m\\ntimed out.\""},
    {9, 3, End::okAtDeadline,
     "[1] 0s [\x1b[32mtrue\x1b[0m:-4] h \nabcd\x1b[0m\n\x1b[31mtimed out.\x1b[0m\n",
     "\"abcd\\u001b[0m\\ntimed out.\""},
    {9, 4, End::ok,
     "[1] 0s [true:0] h \nabcd\x1b[0m\n",
     "\"abcd\\u001b[0m\""},
    {9, 4, End::failed,
     "[1] 0s [false:3] h \nabcd\x1b[0m\n",
     "\"abcd\\u001b[0m\""},
    {9, 4, End::noStatus,
     "[1] 0s [false:0] h \nabcd\x1b[0m\n",
     "\"abcd\\u001b[0m\""},
    {9, 4, End::deadline,
     "[1] 0s [false:-4] h \nabcd\x1b[0m\ntimed out.\n",
     "\"abcd\\u001b[0m\\ntimed out.\""},
    {9, 4, End::okAtDeadline,
     "[1] 0s [true:-4] h \nabcd\x1b[0m\ntimed out.\n",
     "\"abcd\\u001b[0m\\ntimed out.\""},
    {10, 0, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \ndone\n",
     "\"done\""},
    {10, 0, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \nwarn\n",
     "\"warn\""},
    {10, 1, End::ok,
     "[1] 0s [true:0] h \ndone\n",
     "\"done\""},
    {10, 1, End::failed,
     "[1] 0s [false:3] h \nwarn\n",
     "\"warn\""},
    {10, 2, End::ok,
     "[1] 0s [true:0] h \nwarn\ndone\n",
     "\"warn\\ndone\""},
    {10, 2, End::failed,
     "[1] 0s [false:3] h \nwarn\ndone\n",
     "\"warn\\ndone\""},
    {10, 3, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \n\x1b[33mwarn\n\x1b[0mdone\n",
     "\"\\u001b[33mwarn\\n\\u001b[0mdone\""},
    {10, 3, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \n\x1b[33mwarn\n\x1b[0mdone\n",
     "\"\\u001b[33mwarn\\n\\u001b[0mdone\""},
    {10, 4, End::ok,
     "[1] 0s [true:0] h \nwarn\ndone\n",
     "\"warn\\ndone\""},
    {10, 4, End::failed,
     "[1] 0s [false:3] h \nwarn\ndone\n",
     "\"warn\\ndone\""},
    {11, 0, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \ncaf\xc3\n",
     "\"caf\\ufffd\""},
    {11, 0, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \n\xa9\n",
     "\"\\ufffd\""},
    {11, 1, End::ok,
     "[1] 0s [true:0] h \ncaf\xc3\n",
     "\"caf\\ufffd\""},
    {11, 1, End::failed,
     "[1] 0s [false:3] h \n\xa9\n",
     "\"\\ufffd\""},
    {11, 2, End::ok,
     "[1] 0s [true:0] h \ncaf\xc3\xa9\n",
     "\"caf\xc3\xa9\""},
    {11, 2, End::failed,
     "[1] 0s [false:3] h \ncaf\xc3\xa9\n",
     "\"caf\xc3\xa9\""},
    {11, 3, End::ok,
     "[1] 0s [\x1b[32mtrue\x1b[0m:0] h \ncaf\xc3\x1b[33m\xa9\x1b[0m\n",
     "\"caf\\ufffd\\u001b[33m\\ufffd\\u001b[0m\""},
    {11, 3, End::failed,
     "[1] 0s [\x1b[31mfalse\x1b[0m:3] h \ncaf\xc3\x1b[33m\xa9\x1b[0m\n",
     "\"caf\\ufffd\\u001b[33m\\ufffd\\u001b[0m\""},
    {11, 4, End::ok,
     "[1] 0s [true:0] h \ncaf\xc3\xa9\n",
     "\"caf\xc3\xa9\""},
    {11, 4, End::failed,
     "[1] 0s [false:3] h \ncaf\xc3\xa9\n",
     "\"caf\xc3\xa9\""},
};
// clang-format on

TEST(ResultText, InterleavingsThroughEveryModeKeepTheirBytes) {
  for (const Case& c : kCases) {
    // The indexes are used unchecked, so a case must name an existing entry in both tables.
    const Interleaving& in = kInterleavings[c.interleaving];
    const Mode& m = kModes[c.mode];
    // The end is shown as its number in the enum's order, so "end 3" in a failure message is
    // End::deadline.
    SCOPED_TRACE(std::string(in.name) + " / " + m.name + " / end " +
                 std::to_string(static_cast<int>(c.end)));
    // The same bytes are expected both times: giving back the hidden stream may save memory but
    // must not change what is shown. Each pass builds its own record, as a released one cannot be
    // used for the other pass.
    for (bool release : {false, true}) {
      const Rendered got = render(in, m, c.end, release);
      EXPECT_EQ(got.line, c.line) << "released " << release;
      EXPECT_EQ(got.json, c.json) << "released " << release;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The trailing-newline rule

const std::string Y = "\x1b[33m";  // yellow, the standard-error paint
// Four bytes, which is the length flatTrim looks for at the end; with the five of Y, a painted
// piece grows by nine.
const std::string X = "\x1b[0m";   // reset

// A successful record whose command wrote `bytes` to standard output, stored in chunks of
// `chunkSize` bytes: each chunk is a piece of the text.
result recordWithOutput(std::string_view bytes, size_t chunkSize = 256) {
  result r;
  // Needed for the smart mode, which would show the empty standard error of a failed record
  // instead of these bytes.
  r.Success = true;
  // The limits have to be in place before the first byte is appended: assigning a new HostOutput
  // afterwards would throw away what was stored. Both limits get the same number, so that the
  // boundaries fall at multiples of chunkSize.
  r.Result = HostOutput(ChunkedBytes::ChunkLimits{chunkSize, chunkSize});
  r.Result.append(Stream::standardOutput, bytes);
  return r;
}

std::string shown(const result& r, TextMode mode) {
  // ResultText only views the bytes of r, so the pieces are joined into a string of their own
  // before the temporary object goes away.
  return ResultText(r, mode).str();
}

// The rule written on a flat text, as the reference.
std::string flatTrim(std::string b, bool disableColor) {
  // Tested first and ending the function, so at most one newline is ever removed. With Y + "ab\n"
  // + X + "\n" the last byte goes and the newline before the reset stays.
  if (!b.empty() && b.back() == '\n') {
    b.pop_back();
    return b;
  }
  // The newline must be the fifth byte from the end with the four bytes of the reset after it, in
  // a text of at least 9 bytes. "abcd\n" + X has 9 and b[4] is the newline, so it matches; "abc\n"
  // + X has 8 and is left alone. Testing the size first also keeps size() - 5 from wrapping below
  // zero on a short text.
  if (!disableColor && b.size() > 8 && b[b.size() - 5] == '\n' &&
      b.compare(b.size() - 4, 4, "\x1b[0m") == 0) {
    // Takes out the newline alone and keeps the reset, without which a colour the host had set
    // would run on into whatever is printed next.
    b.erase(b.size() - 5, 1);
  }
  return b;
}

TEST(TrailingNewline, FlatCases) {
  struct Case {
    // Covers the rule's edges: empty text, a lone newline, two newlines, a carriage return that
    // stays, and the lengths 8 and 9 on either side of the limit.
    std::string in;
    bool disableColor;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", false, ""},
      {"\n", false, ""},
      {"abcd\n", false, "abcd"},
      {"abcd\n\n", false, "abcd\n"},  // only one
      {"a\r\n", false, "a\r"},
      {"abcd\nefgh", false, "abcd\nefgh"},  // not before a reset: kept
      {Y + "abcd\n" + X, false, Y + "abcd" + X},
      {Y + "abcd\n" + X, true, Y + "abcd\n" + X},      // -d: only a final newline counts
      {"abc\n" + X, false, "abc\n" + X},               // exactly 8 bytes: too short
      {"abcd\n" + X, false, "abcd" + X},               // 9 bytes
      {Y + "ab\n" + X + "\n", false, Y + "ab\n" + X},  // the final newline wins
  };
  for (const auto& c : cases) {
    // Standard output is never painted: smart or not, the rule sees the bytes as they came.
    for (bool smart : {false, true}) {
      EXPECT_EQ(shown(recordWithOutput(c.in), {smart, c.disableColor}), c.want)
          << testing::PrintToString(c.in) << " smart " << smart;
    }
    // The reference is held to the same wanted texts as the real code, so that the two cannot
    // agree on a wrong answer unnoticed.
    EXPECT_EQ(flatTrim(c.in, c.disableColor), c.want) << testing::PrintToString(c.in);
  }
}

TEST(TrailingNewline, AcrossPieceBoundaries) {
  struct Case {
    const char* name;
    // These pieces are joined before use. They record which boundary the case is about, and the
    // loop over the chunk sizes produces it.
    std::vector<std::string> chunks;  // where the boundaries fall
    bool disableColor;
    std::string want;
  };
  // The last case has 2 + 5 + 3 + 4 = 14 bytes with its newline at index 9, the fifth from the
  // end. It is dropped just as it would be from a text without paint at its front.
  const std::vector<Case> cases = {
      {"newline inside the last chunk", {"abcd", "ef\n"}, false, "abcdef"},
      {"newline alone in the last chunk", {"abcd", "\n"}, false, "abcd"},
      {"two newlines split over chunks", {"abc\n", "\n"}, false, "abc\n"},
      {"newline ends a chunk, reset in the next", {"abcd\n", X}, false, "abcd" + X},
      {"reset split 1+3", {"abcd\n\x1b", "[0m"}, false, "abcd" + X},
      {"reset split 2+2", {"abcd\n\x1b[", "0m"}, false, "abcd" + X},
      {"reset split 3+1", {"abcd\n\x1b[0", "m"}, false, "abcd" + X},
      {"reset split byte by byte", {"abcd", "\n", "\x1b", "[", "0", "m"}, false, "abcd" + X},
      {"reset split, -d keeps it", {"abcd\n\x1b", "[0m"}, true, "abcd\n" + X},
      {"newline before reset alone in its chunk", {"abcd", "\n", X}, false, "abcd" + X},
      {"not a reset, split", {"abcd\n\x1b", "[1m"}, false, "abcd\n\x1b[1m"},
      {"newline fifth from end without reset", {"abcd", "\nefgh"}, false, "abcd\nefgh"},
      {"eight bytes split", {"abc\n", X}, false, "abc\n" + X},
      {"painted piece as the colour mode lays it out",
       {"o1", Y, "e1\n", X},
       false,
       "o1" + Y + "e1" + X},
  };
  for (const auto& c : cases) {
    std::string flat;
    for (const std::string& piece : c.chunks) flat += piece;
    EXPECT_EQ(flatTrim(flat, c.disableColor), c.want) << c.name;
    // Chunks of one byte put a boundary at every place the case names; the other sizes move the
    // boundaries through the final bytes in every combination.
    for (size_t size = 1; size <= flat.size() + 1; ++size) {
      // A new record for each size, since the tool's words are appended to it further down and
      // would otherwise pile up.
      result r = recordWithOutput(flat, size);
      EXPECT_EQ(shown(r, {false, c.disableColor}), c.want) << c.name << ", chunks of " << size;
      // With the words added, the output no longer ends the text as a whole. The rule must still
      // look at the end of the output: "abcd\n" becomes "abcd", then one newline parts it from
      // "timed out.".
      r.Result.append(Stream::tool, "timed out.");  // the deadline's text still follows
      EXPECT_EQ(shown(r, {false, c.disableColor}), c.want + "\ntimed out.")
          << c.name << ", chunks of " << size;
    }
  }
}

TEST(TrailingNewline, ColourSelectsTheRuleForANewlineBeforeTheFinalReset) {
  // All of it goes in as standard output, so the escapes are the host's own and none are added.
  // The text has 17 bytes and its newline is at index 12, the fifth from the end, where only the
  // colour rule reaches it.
  const std::string painted = "abcd\x1b[33merr\n\x1b[0m";
  for (bool disableColor : {false, true}) {
    // Made anew in each pass because finishRecord takes it over by move.
    HostOutcome o{HostEnd::ran, {}, {}};
    o.session.end = SessionEnd::success;
    o.session.output.append(Stream::standardOutput, painted);
    const result r = finishRecord("h", HostTimes{}, std::move(o));
    // Colour on drops the newline before the reset; colour off returns the 17 bytes unchanged,
    // since their last byte is not a newline.
    EXPECT_EQ(shown(r, {.disableColor = disableColor}),
              disableColor ? painted : "abcd\x1b[33merr\x1b[0m");
  }
}

// ---------------------------------------------------------------------------------------------
// Painting and choosing

TEST(ResultText, ColourPaintsEveryStandardErrorPieceNineBytesMore) {
  for (bool painting : {true, false}) {
    // Lives for one pass of the loop, so the next pass starts from the setting that was there
    // before.
    ScopedPainting paint(painting);
    result r;
    r.Result.append(Stream::standardOutput, "o1");
    // The newline belongs to the painted piece but is not at the end of the whole text, which goes
    // on with "o2". The trimming rule must therefore leave it in place, painted or not.
    r.Result.append(Stream::standardError, "e1\n");
    r.Result.append(Stream::standardOutput, "o2");
    const ResultText text(r, {});
    // The bytes are 2 + 3 + 2 = 7, and the paint adds 5 before "e1\n" and 4 after it. The size has
    // to count these added bytes too, or it would not agree with the text that str() gives.
    EXPECT_EQ(text.size(), 7 + (painting ? 9u : 0u));
    EXPECT_EQ(text.str(), painting ? "o1" + Y + "e1\n" + X + "o2" : "o1e1\no2");
    // Painted only in colour: plain and smart leave the bytes alone.
    EXPECT_EQ(shown(r, {.disableColor = true}), "o1e1\no2");
    // Success was not set, so the record counts as failed and smart mode picks standard error.
    // "e1\n" is then the whole text and loses its newline, and it gets no paint even while
    // painting is on.
    EXPECT_EQ(shown(r, {.smart = true}), "e1");
  }
}

TEST(ResultText, ToolWordsFollowTheOutputOnALineOfTheirOwn) {
  struct Case {
    const char* name;
    std::vector<std::pair<Stream, std::string>> pieces;
    bool success;
    TextMode mode;
    // A newline stands between output and words only if some output is left after trimming. "p\n"
    // gives "p", a newline and the words; "\n" trims to nothing, so the words come first with no
    // empty line above them.
    std::string want;
  };
  const std::vector<Case> cases = {
      {"words alone", {{Stream::tool, "killed by signal"}}, false, {}, "killed by signal"},
      {"after output",
       {{Stream::standardOutput, "p\n"}, {Stream::tool, "timed out."}},
       false,
       {.disableColor = true},
       "p\ntimed out."},
      {"after output that trims to nothing",
       {{Stream::standardOutput, "\n"}, {Stream::tool, "timed out."}},
       false,
       {.disableColor = true},
       "timed out."},
      {"smart hides the stream, not the words",
       {{Stream::standardOutput, "o"}, {Stream::tool, "timed out."}},
       false,
       {.smart = true, .disableColor = true},
       "timed out."},
      {"words are never trimmed", {{Stream::tool, "dial tcp: x\n"}}, false, {}, "dial tcp: x\n"},
  };
  for (const Case& c : cases) {
    result r;
    // Decides which stream smart mode hides. In the smart case the record failed, so "o" on
    // standard output is hidden while the tool's words stay.
    r.Success = c.success;
    for (const auto& [stream, bytes] : c.pieces) r.Result.append(stream, bytes);
    EXPECT_EQ(shown(r, c.mode), c.want) << c.name;
  }
}

TEST(ResultText, RfindAcrossPiecesMatchesFlatRfind) {
  // The word sought occurs here once, twice in a row, not at all, cut short at the end, and after
  // a false start as in "ttimed out.t". "timed out.timed out." must give 10, the later match, and
  // not 0.
  const std::vector<std::string> texts = {
      "timed out.", "xx timed out.",          "timed out.timed out.", "a timed out. b",
      "timed out",  "no match here",          "ttimed out.t",         "timed out.\ntimed out",
      "t",          "xtimed out.timed out.x",
  };
  for (const std::string& text : texts) {
    // "timed out." has 10 bytes, so the sizes 9, 10 and 11 sit around its length and the small
    // ones spread it over several chunks. With 64 each of these texts fits in one chunk, which
    // leaves no boundary to cross.
    for (size_t size : {1, 2, 3, 4, 5, 9, 10, 11, 64}) {
      // A final "x" keeps the trailing-newline rule away from the text.
      const result r = recordWithOutput(text + "x", size);
      const ResultText shownText(r, {.disableColor = true});
      const std::string flat = text + "x";
      // Stops the test if the texts differ, because positions in two different texts could not be
      // compared.
      ASSERT_EQ(shownText.str(), flat);
      // A text without the word has to give the same "not found" value as std::string, so that
      // callers can test for it in the usual way.
      EXPECT_EQ(shownText.rfind("timed out."), flat.rfind("timed out.")) << text << " / " << size;
      EXPECT_EQ(shownText.rfind("d"), flat.rfind("d")) << text << " / " << size;
      // The added "x" is the last byte, so this looks for a match at the very end of the last
      // piece, at index size() - 1.
      EXPECT_EQ(shownText.rfind("x"), flat.rfind("x")) << text << " / " << size;
    }
  }
}

TEST(ResultText, OnlySmartModeReleasesAStreamAndOnlyTheOneItHides) {
  struct Case {
    TextMode mode;
    bool success;
    // What is still stored after the release. Smart mode keeps "out" for a success and "err" for a
    // failure whatever disableColor says; the other modes show both streams and so must keep both.
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{.smart = true}, true, "out", ""},
      {{.smart = true}, false, "", "err"},
      {{.smart = true, .disableColor = true}, false, "", "err"},
      {{}, false, "out", "err"},
      {{.disableColor = true}, true, "out", "err"},
  };
  for (const Case& c : cases) {
    result r;
    r.Success = c.success;
    r.Result.append(Stream::standardOutput, "out");
    r.Result.append(Stream::standardError, "err");
    releaseUnshown(r, c.mode);
    // Reads the stored stream and not ResultText, which leaves out the hidden stream in smart mode
    // anyway and so could not tell whether its bytes were released.
    EXPECT_EQ(r.Result.str(Stream::standardOutput), c.out);
    EXPECT_EQ(r.Result.str(Stream::standardError), c.err);
  }
}

TEST(ResultText, PiecesAreViewsOfTheRecordsBytes) {
  // Text of a megabyte in chunks of 64 KiB: every byte shown lies in the record's own storage.
  const std::string big(1 << 20, 'b');
  // 1,048,576 bytes fill 16 chunks of 65,536, and the newline opens a 17th. Once the rule drops
  // that newline the last chunk has nothing to show, so 16 pieces are expected from 17 chunks.
  const result r = recordWithOutput(big + "\n", 64 * 1024);
  const ResultText text(r, {.disableColor = true});
  const ChunkedBytes& stored = r.Result.bytes(Stream::standardOutput);
  // The dropped newline is not counted, although it is still in the record: trimming narrows the
  // view and leaves the stored bytes as they are.
  EXPECT_EQ(text.size(), big.size());
  size_t pieces = 0;
  text.forEach([&](std::string_view p) {
    ++pieces;
    bool inStorage = false;
    for (size_t i = 0; i < stored.chunkCount(); ++i) {
      const std::string_view c = stored.chunk(i);
      // The piece must lie wholly inside one chunk, from its first byte to its last. A piece
      // copied to a buffer, or joined from two chunks, would match none of them, and showing a
      // large output would then cost its memory a second time.
      inStorage = inStorage || (p.data() >= c.data() && p.data() + p.size() <= c.data() + c.size());
    }
    EXPECT_TRUE(inStorage);
  });
  // One piece per chunk, but for the last chunk: it held only the newline the rule drops.
  EXPECT_EQ(pieces, stored.chunkCount() - 1);
}

}  // namespace
}  // namespace vorn
