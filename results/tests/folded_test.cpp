// The folded listing: identical results once under a header, the largest group first.
#include "results/folded.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records.hpp"

namespace results {
namespace {

// Checks the exact listing: a header with the folded hosts, the text, then a blank line. Groups go
// by host count, so web2, web3 and web4 come before db1 and db2, although db1 is first in the
// input. "ok" and "ok\n" print alike, because a missing final line feed is added.
TEST(FoldResults, GroupsIdenticalResultsLargestFirst) {
  struct Case {
    const char* what;
    std::vector<RecordParts> records;
    std::vector<bool> neverStarted;  // by position, when given
    std::string want;
  };
  // In the last case a1, a2 and a3 share the text "x" but differ in success or code, while a4 and
  // a5 differ only in the flag; five groups of one host result, in input order.
  const std::vector<Case> cases = {
      {"no records", {}, {}, ""},
      {"one group, output without a final newline",
       {{"web02", true, 0, "ok"}, {"web01", true, 0, "ok"}},
       {},
       "==== 2 hosts, succeeded: web[01-02]\nok\n\n"},
      {"largest first, ties in input order, empty output shown",
       {{"db1", false, 1, "boom\n"},
        {"web1", true, 0, ""},
        {"web3", true, 0, "ok\n"},
        {"web2", true, 0, "ok\n"},
        {"db2", false, 1, "boom\n"},
        {"web4", true, 0, "ok\n"}},
       {},
       "==== 3 hosts, succeeded: web[2-4]\nok\n\n"
       "==== 2 hosts, exit 1: db[1-2]\nboom\n\n"
       "==== 1 host, succeeded: web1\n(no output)\n\n"},
      {"the same output apart by success, code, or start",
       {{"a1", true, 0, "x"},
        {"a2", false, 0, "x"},
        {"a3", false, 2, "x"},
        {"a4", false, -5, "killed by signal"},
        {"a5", false, -5, "killed by signal"}},
       {false, false, false, false, true},
       "==== 1 host, succeeded: a1\nx\n\n"
       "==== 1 host, no exit status (0): a2\nx\n\n"
       "==== 1 host, exit 2: a3\nx\n\n"
       "==== 1 host, cancelled by a signal (-5): a4\nkilled by signal\n\n"
       "==== 1 host, cancelled before starting (-5): a5\nkilled by signal\n\n"},
  };
  for (const Case& c : cases) {
    OutputTable outputs;
    std::vector<Record> records = makeRecords(c.records, outputs);
    // An empty list leaves the flags false, as makeRecords set them; a list must not be longer
    // than the records.
    for (size_t i = 0; i < c.neverStarted.size(); ++i) records[i].neverStarted = c.neverStarted[i];
    EXPECT_EQ(foldResults(records, outputs), c.want) << c.what;
  }
}

TEST(OutputTable, KeepsEachDistinctTextOnce) {
  OutputTable outputs;
  std::string buffer = "same";
  const uint32_t first = outputs.intern(buffer);
  buffer = "other";
  const uint32_t other = outputs.intern(buffer);
  buffer = "same";  // the caller's buffer is reused: the table keeps its own copy
  EXPECT_EQ(outputs.intern(buffer), first);
  EXPECT_NE(other, first);
  // Three calls brought two distinct texts, so the repeated "same" added no entry.
  EXPECT_EQ(outputs.size(), 2u);
  // Overwriting the buffer after the last call shows that the stored texts do not follow it.
  buffer = "changed";
  EXPECT_EQ(outputs.text(first), "same");
  EXPECT_EQ(outputs.text(other), "other");
}

}  // namespace
}  // namespace results
