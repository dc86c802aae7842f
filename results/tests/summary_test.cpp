// The summary lines: counts by kind of failure, the failed hosts folded, the slowest host.
#include "results/summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records.hpp"

namespace results {
namespace {

TEST(Summarize, CountsNamesAndSlowest) {
  struct Case {
    const char* what;
    std::vector<RecordParts> records;
    size_t runs;
    bool namesFailed;
    std::string want;
  };
  // Code 1 fails twice and leads; the single failures follow as 0, -1, -4. The longest time is 60
  // seconds for db2, a failed host: failures compete for slowest too. web3 starts at 1 and ends at
  // 2, so it counts as one second.
  const std::vector<RecordParts> mixed = {
      {"web1", true, 0, "", 0, 1.5}, {"web2", false, 1, "", 0, 2.25},
      {"web3", false, 1, "", 1, 2},  {"db1", false, -1, "", 0, 8.004},
      {"db2", false, -4, "", 0, 60}, {"db3", false, 0, "", 0, 0.1},
  };
  // With two runs the same address counts as two results, and 0.25 seconds beats 0.125. A time of
  // 0.004 seconds is shown as 0.00. Without failures there is no list of kinds, even when names
  // are asked for, and without records there is no slowest line.
  const std::vector<Case> cases = {
      {"one run", mixed, 1, false,
       "6 hosts: 1 succeeded, 5 failed: 2 exit 1, 1 no exit status (0), "
       "1 connection refused or unreachable (-1), 1 timed out while running (-4)\n"
       "slowest: db2, 60.00 s\n"},
      {"naming the failed hosts", mixed, 1, true,
       "6 hosts: 1 succeeded, 5 failed: 2 exit 1, 1 no exit status (0), "
       "1 connection refused or unreachable (-1), 1 timed out while running (-4)\n"
       "  exit 1: web[2-3]\n"
       "  no exit status (0): db3\n"
       "  connection refused or unreachable (-1): db1\n"
       "  timed out while running (-4): db2\n"
       "slowest: db2, 60.00 s\n"},
      {"several runs count results",
       {{"a", true, 0, "", 0, 0.25}, {"a", true, 0, "", 0, 0.125, 1}},
       2,
       false,
       "2 results of 2 runs: 2 succeeded, 0 failed\nslowest: a, 0.25 s\n"},
      {"one host",
       {{"solo", true, 0, "", 0, 0.004}},
       1,
       true,
       "1 host: 1 succeeded, 0 failed\nslowest: solo, 0.00 s\n"},
      {"no hosts", {}, 1, true, "0 hosts: 0 succeeded, 0 failed\n"},
  };
  for (const Case& c : cases) {
    OutputTable outputs;
    EXPECT_EQ(summarize(makeRecords(c.records, outputs), c.runs, c.namesFailed), c.want) << c.what;
  }
}

TEST(Summarize, HostsNeverStartedAreNeverTheSlowest) {
  OutputTable outputs;
  // By its times "waited" would take 28 seconds against 2 for "ran", so it would be named if the
  // flag were ignored.
  std::vector<Record> records =
      makeRecords({{"ran", false, -5, "", 0, 2}, {"waited", false, -5, "", 2, 30}}, outputs);
  records[1].neverStarted = true;
  EXPECT_EQ(summarize(records, 1, true),
            "2 hosts: 0 succeeded, 2 failed: 1 cancelled by a signal (-5), "
            "1 cancelled before starting (-5)\n"
            "  cancelled by a signal (-5): ran\n"
            "  cancelled before starting (-5): waited\n"
            "slowest: ran, 2.00 s\n");
}

// The commonest kind first; on a tie the command's own codes before vorn's, then by code (vorn's
// from -1 down), and hosts cancelled while running before those never started.
TEST(FailureGroups, OrderOfKinds) {
  // The input runs against the wanted order: n1 before c1, t1 before d1, x7 before x2, and the
  // largest group last. The result can therefore not come from input order alone.
  OutputTable outputs;
  std::vector<Record> records = makeRecords(
      {
          {"n1", false, -5, ""},
          {"c1", false, -5, ""},
          {"t1", false, -3, ""},
          {"d1", false, -1, ""},
          {"x7", false, 7, ""},
          {"x2", false, 2, ""},
          {"ok", true, 0, ""},
          {"x9a", false, 9, ""},
          {"x9b", false, 9, ""},
      },
      outputs);
  // Marks n1, which otherwise has the same code as c1 and would share its group.
  records[0].neverStarted = true;
  std::vector<std::string> kinds;
  for (const FailureGroup& g : failureGroups(records)) {
    // Joining kind and hosts into one string lets a single comparison check the order of the
    // groups and, within "exit 9", the record order of the hosts.
    std::string hosts;
    for (const std::string& h : g.hosts) hosts += " " + h;
    kinds.push_back(g.kind + ":" + hosts);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "exit 9: x9a x9b",
                       "exit 2: x2",
                       "exit 7: x7",
                       "connection refused or unreachable (-1): d1",
                       "timed out while connecting (-3): t1",
                       "cancelled by a signal (-5): c1",
                       "cancelled before starting (-5): n1",
                   }));
  // Nine records less eight failures leave one success, and the kinds appear in the same order as
  // the groups above.
  EXPECT_EQ(outcomeCounts(records),
            "1 succeeded, 8 failed: 2 exit 9, 1 exit 2, 1 exit 7, "
            "1 connection refused or unreachable (-1), 1 timed out while connecting (-3), "
            "1 cancelled by a signal (-5), 1 cancelled before starting (-5)");
}

}  // namespace
}  // namespace results
