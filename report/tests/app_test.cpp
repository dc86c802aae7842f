/*
 * Runs vorn-report as a whole through runOn, handing it input text and arguments and checking
 * standard output, standard error and exit status. Inputs are built from short R rows by array and
 * lines, or written out by hand where the exact bytes matter. Apart from the help test, expected
 * reports and messages are compared as whole strings, so a change of wording, order or spacing
 * shows up here. The status expected is 0 when no reported host failed, 1 when one did and 2 when
 * the input or the arguments cannot be used.
 */
#include "report/app.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace vornreport {
namespace {

using testing::array;
using testing::lines;
using testing::R;
using testing::runOn;

// An R row gives address, success, exit code and result, then start, connect and end in seconds:
// web01 with 0, 0.1 and 1.25 is reported as taking 1.25 s. A row that leaves the times out counts
// as 0.20 s.
struct Case {
  const char* what;
  std::vector<R> records;
  int status;
  std::string out;
};

// Record sets in, the whole printed report and the exit status out.
TEST(Report, SummaryFoldAndStatus) {
  // In the second case h3 and h1 share code and text and fold into h[1,3], the only group of two,
  // so it leads; the groups of one follow in input order. h9 and h7 have the same code but
  // different texts: one kind in the counts, two groups below. h11 shows that the two orders
  // differ: its exit 137 is counted ahead of vorn's negative codes, yet its group comes last. In
  // the last case an array without records is still a report, with neither a slowest line nor
  // groups.
  const std::vector<Case> cases = {
      {"all succeeded, one group",
       {{"web02", true, 0, "ok\n", 0, 0.1, 0.3}, {"web01", true, 0, "ok\n", 0, 0.1, 1.25}},
       0,
       "2 hosts: 2 succeeded, 0 failed\n"
       "slowest: web01, 1.25 s\n"
       "\n"
       "==== 2 hosts, succeeded: web[01-02]\n"
       "ok\n"
       "\n"},
      {"failures by kind, largest group first, ties in input order",
       {{"10.0.0.1:22", false, -1, "dial tcp 10.0.0.1:22: connect: connection refused"},
        {"h3", false, 1, "boom"},
        {"h1", false, 1, "boom"},
        {"h2", true, 0, ""},
        {"h9", false, -4, "part\ntimed out.", 0, 0.1, 60.5},
        {"h7", false, -4, "timed out."},
        {"h8", false, -2, "ssh: handshake failed: ssh: unable to authenticate"},
        {"h5", false, -3, "timed out. exited with connect", 0, 0, 10, true},
        {"h6", false, -5, "killed by signal", 0, 0, 1, true},
        {"h4", false, -6, "ssh: no key found"},
        {"h10", false, 0, "half"},
        {"h11", false, 137, ""}},
       1,
       "12 hosts: 1 succeeded, 11 failed: 2 exit 1, 2 timed out while running (-4), "
       "1 no exit status (0), 1 exit 137, 1 connection refused or unreachable (-1), "
       "1 ssh handshake or login failed (-2), 1 timed out while connecting (-3), "
       "1 cancelled by a signal (-5), 1 could not connect (other error) (-6)\n"
       "slowest: h9, 60.50 s\n"
       "\n"
       "==== 2 hosts, exit 1: h[1,3]\n"
       "boom\n"
       "\n"
       "==== 1 host, connection refused or unreachable (-1): 10.0.0.1:22\n"
       "dial tcp 10.0.0.1:22: connect: connection refused\n"
       "\n"
       "==== 1 host, succeeded: h2\n"
       "(no output)\n"
       "\n"
       "==== 1 host, timed out while running (-4): h9\n"
       "part\n"
       "timed out.\n"
       "\n"
       "==== 1 host, timed out while running (-4): h7\n"
       "timed out.\n"
       "\n"
       "==== 1 host, ssh handshake or login failed (-2): h8\n"
       "ssh: handshake failed: ssh: unable to authenticate\n"
       "\n"
       "==== 1 host, timed out while connecting (-3): h5\n"
       "timed out. exited with connect\n"
       "\n"
       "==== 1 host, cancelled by a signal (-5): h6\n"
       "killed by signal\n"
       "\n"
       "==== 1 host, could not connect (other error) (-6): h4\n"
       "ssh: no key found\n"
       "\n"
       "==== 1 host, no exit status (0): h10\n"
       "half\n"
       "\n"
       "==== 1 host, exit 137: h11\n"
       "(no output)\n"
       "\n"},
      {"same output, different outcome: not folded together",
       {{"a1", true, 0, "x"}, {"a2", false, 2, "x"}, {"a3", true, -4, "x"}},
       1,
       "3 hosts: 2 succeeded, 1 failed: 1 exit 2\n"
       "slowest: a1, 0.20 s\n"
       "\n"
       "==== 1 host, succeeded: a1\n"
       "x\n"
       "\n"
       "==== 1 host, exit 2: a2\n"
       "x\n"
       "\n"
       "==== 1 host, succeeded, then timed out while running (-4): a3\n"
       "x\n"
       "\n"},
      {"an address that would cut a line is quoted",
       {{"a\n==== 9 hosts, succeeded: b", false, 1, "boom", 0, 0.1, 2}},
       1,
       "1 host: 0 succeeded, 1 failed: 1 exit 1\n"
       "slowest: \"a\\n==== 9 hosts, succeeded: b\", 2.00 s\n"
       "\n"
       "==== 1 host, exit 1: \"a\\n==== 9 hosts, succeeded: b\"\n"
       "boom\n"
       "\n"},
      {"no hosts", {}, 0, "0 hosts: 0 succeeded, 0 failed\n"},
  };
  for (const Case& c : cases) {
    auto got = runOn(array(c.records));
    // The case's name is attached to each check, as all rows fail at the same source lines.
    EXPECT_EQ(got.out, c.out) << c.what;
    EXPECT_EQ(got.status, c.status) << c.what;
    EXPECT_EQ(got.err, "") << c.what;
  }
}

// Runs appended to one file: vorn's arrays (-O), or vornx --json's lines, whose ids start again
// at 1 with each run. The last is reported, and a failure of the first is no longer the report's;
// --all-runs reports both.
TEST(Report, RunsAndSummaryOnly) {
  struct RunsCase {
    const char* what;
    std::string first, last;
    std::string lastOut, allOut;
  };
  // In both cases the two inputs are joined with nothing added between them. For the arrays a new
  // run begins at the second opening bracket; for the lines only the id going back to 1 tells the
  // runs apart. All records take 0.20 s, so the slowest is the first one in input order.
  const std::vector<RunsCase> cases = {
      {"vorn's arrays",
       array({{"a", false, 1, "x"}}),
       array({{"a", true, 0, "x"}, {"b", true, 0, "x"}}),
       "2 hosts: 2 succeeded, 0 failed\nslowest: a, 0.20 s\n",
       "3 results of 2 runs: 2 succeeded, 1 failed: 1 exit 1\n"
       "  exit 1: a\n"
       "slowest: a, 0.20 s\n"},
      {"vornx's lines",
       lines({{"web1", false, 1, "boom\n"}, {"web2", true, 0, "ok\n"}}),
       lines({{"web1", true, 0, "ok\n"}, {"web2", true, 0, "ok\n"}}),
       "2 hosts: 2 succeeded, 0 failed\nslowest: web1, 0.20 s\n",
       "4 results of 2 runs: 3 succeeded, 1 failed: 1 exit 1\n"
       "  exit 1: web1\n"
       "slowest: web1, 0.20 s\n"},
  };
  for (const RunsCase& c : cases) {
    // The short and the long spelling of the summary option are each used once, so both stay
    // covered.
    auto lastRun = runOn(c.first + c.last, {"-s"});
    EXPECT_EQ(lastRun.out, c.lastOut) << c.what;
    EXPECT_EQ(lastRun.status, 0) << c.what;
    auto all = runOn(c.first + c.last, {"--all-runs", "--summary"});
    EXPECT_EQ(all.out, c.allOut) << c.what;
    EXPECT_EQ(all.status, 1) << c.what;
  }
}

// vornx --json is read as vorn's report: its lines are one run, folded by "result"; the host's
// streams beside it change nothing. Appended after an array it is a run of its own.
TEST(Report, VornxJsonLines) {
  const std::vector<R> records = {{"web02", true, 0, "ok\n", 0, 0.1, 0.3},
                                  {"web01", true, 0, "ok\n", 0, 0.1, 1.25},
                                  {"db1", false, 2, "no such file\n"}};
  auto got = runOn(lines(records));
  EXPECT_EQ(got.out,
            "3 hosts: 2 succeeded, 1 failed: 1 exit 2\n"
            "slowest: web01, 1.25 s\n"
            "\n"
            "==== 2 hosts, succeeded: web[01-02]\n"
            "ok\n"
            "\n"
            "==== 1 host, exit 2: db1\n"
            "no such file\n"
            "\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 1);
  // The same records as an array must print the very same report: the form of the input leaves no
  // trace in the output.
  EXPECT_EQ(runOn(array(records)).out, got.out);
  // The array is run one, and the first record standing alone opens run two. That record's id is 1
  // as well, but it must not open a third: the reader looks for a returning 1 only when a lone
  // record came just before.
  auto all = runOn(array({{"a", false, 1, "x"}}) + lines(records), {"--all-runs", "-s"});
  EXPECT_EQ(all.out,
            "4 results of 2 runs: 2 succeeded, 2 failed: 1 exit 1, 1 exit 2\n"
            "  exit 1: a\n"
            "  exit 2: db1\n"
            "slowest: web01, 1.25 s\n");
}

// -s names the failed hosts of each kind, folded, in the order of the counts: the summary alone
// says which hosts to look at.
TEST(Report, SummaryNamesTheFailedHosts) {
  // web03 and web06 fail with the same code but different texts, "x" and "y". The summary folds by
  // kind alone, so they share one line, web[03,06], where the full report would give them separate
  // groups.
  const std::vector<R> records = {
      {"web01", true, 0, "x"},   {"web02", true, 0, "x"},   {"web03", false, 1, "x"},
      {"web04", true, 0, "x"},   {"web05", true, 0, "x"},   {"web06", false, 1, "y"},
      {"web07", false, -1, "r"}, {"web08", false, -1, "r"}, {"web09", false, -1, "r"},
      {"db1", false, 2, ""},
  };
  auto got = runOn(array(records), {"-s"});
  EXPECT_EQ(got.out,
            "10 hosts: 4 succeeded, 6 failed: 3 connection refused or unreachable (-1), "
            "2 exit 1, 1 exit 2\n"
            "  connection refused or unreachable (-1): web[07-09]\n"
            "  exit 1: web[03,06]\n"
            "  exit 2: db1\n"
            "slowest: web01, 0.20 s\n");
  EXPECT_EQ(got.status, 1);
}

// A cancelled run: vorn reports the hosts it was running and those still waiting for their turn
// alike (-5, "killed by signal", no connection time), but those waiting start only at the
// cancellation. They never ran the command, took no time of their own, and are told apart.
TEST(Report, CancelledRun) {
  const std::string killed = "killed by signal";
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> args;
    std::string out;
  };
  // In the first case a1 and a2 had been running since 0 and 2, while b1 to b3 start at the moment
  // they end, around 30. The times differ by a millisecond or two, so the cancellation is not one
  // exact instant. a2 ends last but took only 28.002 s, which leaves a1 the slowest with 30 s. In
  // the third case the second run's host starts at 2, before the first run ends at 3: one
  // cancellation time of 3 taken for both runs would make it look as if it had been running.
  const std::vector<Case> cases = {
      {"running and waiting hosts",
       array({{"a1", false, -5, killed, 0, 0, 30, true},
              {"a2", false, -5, killed, 2, 0, 30.002, true},
              {"b1", false, -5, killed, 30, 0, 30, true},
              {"b2", false, -5, killed, 30.001, 0, 30.001, true},
              {"b3", false, -5, killed, 30.001, 0, 30.001, true},
              {"ok", true, 0, "x", 0, 0.1, 1}}),
       {},
       "6 hosts: 1 succeeded, 5 failed: 3 cancelled before starting (-5), "
       "2 cancelled by a signal (-5)\n"
       "slowest: a1, 30.00 s\n"
       "\n"
       "==== 3 hosts, cancelled before starting (-5): b[1-3]\n"
       "killed by signal\n"
       "\n"
       "==== 2 hosts, cancelled by a signal (-5): a[1-2]\n"
       "killed by signal\n"
       "\n"
       "==== 1 host, succeeded: ok\n"
       "x\n"
       "\n"},
      {"cancelled before any host started: none is the slowest",
       array({{"b1", false, -5, killed, 5, 0, 5, true}, {"b2", false, -5, killed, 5, 0, 5, true}}),
       {"-s"},
       "2 hosts: 0 succeeded, 2 failed: 2 cancelled before starting (-5)\n"
       "  cancelled before starting (-5): b[1-2]\n"},
      {"each run has its own cancellation",
       array({{"a1", false, -5, killed, 0, 0, 3, true}}) +
           array({{"a1", false, -5, killed, 2, 0, 2, true}}),
       {"-s", "--all-runs"},
       "2 results of 2 runs: 0 succeeded, 2 failed: 1 cancelled by a signal (-5), "
       "1 cancelled before starting (-5)\n"
       "  cancelled by a signal (-5): a1\n"
       "  cancelled before starting (-5): a1\n"
       "slowest: a1, 3.00 s\n"},
  };
  for (const Case& c : cases) {
    auto got = runOn(c.input, c.args);
    EXPECT_EQ(got.out, c.out) << c.what;
    // Each case holds at least one cancelled host, and a cancelled host is a failure, so the
    // status is the same for all.
    EXPECT_EQ(got.status, 1) << c.what;
  }
}

// vorn's text report is no JSON: the message says how to get the report vorn-report reads.
TEST(Report, TextReportAsksForJson) {
  // Each text opens like a JSON array holding a number, so the parser does start on it and stops
  // at that number; only then are the first bytes compared with the text report's form. The third
  // text has an end time between the elapsed time and the outcome, the fourth a colour code before
  // "false"; both must still be recognised.
  const std::vector<std::string> texts = {
      "[1] 0s [true:0] web1 \nup 3 days\n",
      "[12] 41s [false:-1] 10.0.0.1:22 \ndial tcp 10.0.0.1:22: connect: connection refused\n",
      "[1] 3s [2024-03-09 07:05:02] [true:0] web1 \nup\n",
      "[1] 0s [\x1b[31mfalse\x1b[0m:1] web1 \n\x1b[31mboom\x1b[0m\n",
  };
  for (const std::string& text : texts) {
    auto got = runOn(text);
    EXPECT_EQ(got.status, 2) << text;
    EXPECT_EQ(got.out, "") << text;
    EXPECT_EQ(got.err,
              "vorn-report: standard input: vorn's text report, not its JSON report: run vorn "
              "with -j\n")
        << text;
  }
}

// Unusable input or arguments: exit 2, a message on standard error, nothing on standard output
// even when the broken part comes after good records.
TEST(Report, UnusableInputPrintsNothing) {
  const std::string good = array({{"a", true, 0, "x"}, {"b", false, 1, "y"}});
  struct Bad {
    std::string input;
    std::vector<std::string> args;
    std::string err;
  };
  // The first input breaks off after the 8 bytes of its second array, so the offset named is the
  // end of the input, good.size() + 8. The rest of that message is the JSON library's own wording
  // and may change with the library. The other cases pair a good report with bad arguments. The
  // timeline case also requires that a file that cannot be created is noticed before the report is
  // printed.
  const std::vector<Bad> cases = {
      {good + "[{\"id\":1",
       {"--all-runs"},
       "vorn-report: standard input: byte " + std::to_string(good.size() + 8) +
           ": syntax error while parsing object - unexpected end of input; expected '}'\n"},
      {good,
       {"--bogus"},
       "vorn-report: unknown option --bogus\nTry 'vorn-report --help' for more information.\n"},
      {good,
       {"--failed"},
       "vorn-report: option --failed needs an argument\n"
       "Try 'vorn-report --help' for more information.\n"},
      {good,
       {"--overwrite"},
       "vorn-report: --overwrite needs --split\nTry 'vorn-report --help' for more information.\n"},
      {good,
       {"/nonexistent/report.json"},
       "vorn-report: /nonexistent/report.json: No such file or directory\n"},
      {good,
       {"--timeline", "/nonexistent/t.svg"},
       "vorn-report: /nonexistent/t.svg: No such file or directory\n"},
  };
  for (const Bad& c : cases) {
    auto got = runOn(c.input, c.args);
    EXPECT_EQ(got.status, 2) << c.err;
    EXPECT_EQ(got.out, "") << c.err;
    EXPECT_EQ(got.err, c.err);
  }
}

// Moments centuries apart are more nanoseconds apart than 64 bits hold.
TEST(Report, ElapsedTimeOfCenturies) {
  // The span is 550 years and one second. With 133 leap days that is 200883 days, or 17356291200
  // s, plus 1. In nanoseconds it is about 1.74e19, while a signed 64-bit integer ends near
  // 9.22e18, so a plain subtraction in nanoseconds would overflow.
  const std::string input =
      R"([{"id":1,"address":"a","success":true,"exit_code":0,"result":"",)"
      R"("start_time":"1700-01-01T00:00:00Z","connect_time":"1700-01-01T00:00:00Z",)"
      R"("end_time":"2250-01-01T00:00:01Z"}])";
  auto got = runOn(input, {"-s"});
  EXPECT_EQ(got.out, "1 host: 1 succeeded, 0 failed\nslowest: a, 17356291201.00 s\n");
  EXPECT_EQ(got.status, 0);
}

// Checks only the usage line and that each listed word occurs somewhere, which leaves the help
// text free to be reworded. An option added to the program has to be added to this list to be
// covered.
TEST(Report, Help) {
  auto got = runOn("", {"--help"});
  EXPECT_EQ(got.status, 0);
  EXPECT_NE(got.out.find("Usage: vorn-report [OPTION]... [FILE]...\n"), std::string::npos);
  for (const char* option : {"--all-runs", "--summary", "--failed", "--split", "--overwrite",
                             "--timeline", "Exit status"}) {
    EXPECT_NE(got.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace vornreport
