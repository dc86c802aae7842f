/*
 * Tests how finished hosts are grouped by output and outcome, and how the groups are printed whole
 * or as differences from the largest. Made-up records go in through add, finish closes the set,
 * and the folded and diff texts are then compared exactly. The last two tests look at what text is
 * kept in memory, and they read it without calling finish.
 */
#include "vornx/finished_hosts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vornx {
namespace {

// Standard error goes in after standard output, so it ends up last in the host's text. The three
// times are equal because these tests don't look at durations.
vorn::result record(const std::string& address, bool success, int64_t code, const std::string& out,
                    const std::string& err = "") {
  vorn::result r;
  r.Address = address;
  r.Success = success;
  r.ExitCode = code;
  r.Result.append(vorn::Stream::standardOutput, out);
  if (!err.empty()) r.Result.append(vorn::Stream::standardError, err);
  r.StartTime = vorn::Timestamp::now();
  r.ConnectTime = r.StartTime;
  r.EndTime = r.StartTime;
  return r;
}

// db1 arrives second, yet the group of three comes first and is the base of the diff. The hunk
// header's 3 and 4 count the lines on each side: a, b, c against a, B, c, oops.
TEST(FinishedHosts, FoldAndDifferencesAgainstTheLargestGroup) {
  FinishedHosts hosts;
  hosts.add(record("web01", true, 0, "a\nb\nc\n"));
  hosts.add(record("db1", false, 1, "a\nB\nc\n", "oops\n"));
  hosts.add(record("web02", true, 0, "a\nb\nc\n"));
  hosts.add(record("web03", true, 0, "a\nb\nc\n"));
  hosts.finish();
  EXPECT_EQ(std::count_if(hosts.records().begin(), hosts.records().end(),
                          [](const results::Record& r) { return !r.success; }),
            1);
  EXPECT_EQ(hosts.fold(),
            "==== 3 hosts, succeeded: web[01-03]\na\nb\nc\n\n"
            "==== 1 host, exit 1: db1\na\nB\nc\noops\n\n");
  EXPECT_EQ(hosts.differences(),
            "--- web[01-03] (3 hosts, succeeded)\n"
            "+++ db1 (1 host, exit 1)\n"
            "@@ -1,3 +1,4 @@\n"
            " a\n"
            "-b\n"
            "+B\n"
            " c\n"
            "+oops\n\n");
}

// The outcome is part of what makes a group, so h3 stands apart though its text is equal, and a
// note takes the place of an empty diff.
TEST(FinishedHosts, SameOutputAnotherOutcomeIsSaidSo) {
  FinishedHosts hosts;
  hosts.add(record("h1", true, 0, "same\n"));
  hosts.add(record("h2", true, 0, "same\n"));
  hosts.add(record("h3", false, 2, "same\n"));
  hosts.finish();
  EXPECT_EQ(hosts.differences(),
            "--- h[1-2] (2 hosts, succeeded)\n+++ h3 (1 host, exit 2)\n(same output)\n\n");
}

TEST(FinishedHosts, OneGroupHasNoDifferences) {
  FinishedHosts hosts;
  hosts.add(record("h1", true, 0, "x"));
  hosts.add(record("h2", true, 0, "x"));
  hosts.finish();
  EXPECT_EQ(hosts.differences(), "");
  EXPECT_EQ(hosts.fold(), "==== 2 hosts, succeeded: h[1-2]\nx\n\n");
}

// Texts are kept once however many hosts print them.
TEST(FinishedHosts, EqualTextsAreKeptOnce) {
  FinishedHosts hosts;
  for (int i = 0; i < 1000; ++i) {
    hosts.add(record("h" + std::to_string(i), true, 0, std::string(1000, 'x')));
  }
  EXPECT_EQ(hosts.outputs().size(), 1u);
}

TEST(FinishedHosts, AHostsTextIsKeptOnlyWhenAsked) {
  // --json and -L show each host's text as it finishes: the outcome is all that stays.
  FinishedHosts hosts;
  const std::string big(1 << 20, 'x');
  // The false asks for the text not to be kept; the exit code stays, and the summary below still
  // counts this host as failed.
  const results::Record& dropped = hosts.add(record("web01", false, 3, big), false);
  EXPECT_EQ(hosts.outputs().text(dropped.output), "");
  EXPECT_EQ(dropped.exitCode, 3);
  const results::Record& kept = hosts.add(record("web02", true, 0, "a\n"));
  EXPECT_EQ(hosts.outputs().text(kept.output), "a");  // as the fold shows it
  EXPECT_NE(hosts.summary().find("1 failed"), std::string::npos) << hosts.summary();
}

}  // namespace
}  // namespace vornx
