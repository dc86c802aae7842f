/*
 * Feeds JSON text to readRuns through a temporary file and checks what comes back: the records
 * with their run numbers, the count of runs read and kept, or the exact error message. A record's
 * output is a handle into an OutputTable that the caller owns, so a test creates the table first,
 * passes it to the read and resolves the handle with text() afterwards. Inputs come from the
 * fixture builders where their shape is enough, and are spelled out or cut by byte count where an
 * offset matters. The timestamp parser behind the records' times is tested on its own at the end.
 */
#include "report/reader.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "report/moment.hpp"

namespace vornreport {

using results::Moment;
using results::OutputTable;
using results::Record;
using results::seconds;

namespace {

using testing::array;
using testing::lines;
using testing::object;
using testing::R;
using testing::TempFile;

// Goes through a real file descriptor because readRuns takes one. The file closes when this
// returns, so the result must not need it any more. The name "in.json" is just a label here: it is
// what the expected error messages begin with.
common::Expected<Runs> read(const std::string& text, bool allRuns, OutputTable& outputs) {
  TempFile f(text);
  return readRuns(f.fd(), "in.json", allRuns, outputs);
}

TEST(Reader, ReadsVornsRecord) {
  const std::string text =
      R"([{"id":7,"address":"[::1]:22","success":false,"exit_code":-4,"result":"a\n\u003cb\u003e\ttimed out.",)"
      R"("start_time":"2026-12-17T11:00:00.12+01:00","connect_time":"0001-01-01T00:00:00Z",)"
      R"("end_time":"2026-12-17T10:00:10Z"}])";
  OutputTable outputs;
  auto runs = read(text, false, outputs);
  // Must stay an ASSERT: the lines below reach through runs->, which needs a value, and a failed
  // read has only an error.
  ASSERT_TRUE(runs.ok()) << runs.error();
  ASSERT_EQ(runs->records.size(), 1u);
  const Record& r = runs->records[0];
  EXPECT_EQ(r.id, 7);
  EXPECT_EQ(r.address, "[::1]:22");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.exitCode, -4);
  EXPECT_EQ(outputs.text(r.output), "a\n<b>\ttimed out.");
  // Year 1 is how a connection that never came about is written; it shows as a flag, not as a very
  // early time.
  EXPECT_TRUE(r.connect.zero);
  EXPECT_FALSE(r.start.zero);
  EXPECT_EQ(r.end.nanos - r.start.nanos, 9'880'000'000);
  EXPECT_DOUBLE_EQ(seconds(r), 9.88);
}

// Fifty hosts share one text of 1000 bytes and one host differs: 51 records, but two entries in
// the table.
TEST(Reader, KeepsOneCopyOfEachDistinctOutput) {
  std::vector<R> rs;
  for (int i = 0; i < 50; ++i)
    rs.push_back({"h" + std::to_string(i), true, 0, std::string(1000, 'x')});
  rs.push_back({"odd", false, 1, "other"});
  OutputTable outputs;
  auto runs = read(array(rs), false, outputs);
  ASSERT_TRUE(runs.ok()) << runs.error();
  EXPECT_EQ(runs->records.size(), 51u);
  EXPECT_EQ(outputs.size(), 2u);
}

// Arrays back to back are runs: -O appends one per run, with or without a newline between.
TEST(Reader, SeveralRuns) {
  const std::string one = array({{"a", true, 0, ""}});
  const std::string two = array({{"b", false, 1, ""}, {"c", true, 0, ""}});
  struct Case {
    std::string text;
    bool all;
    // Runs found in the input, and runs whose records are returned. Without all they differ as
    // soon as there are two runs.
    size_t read, kept;
    std::vector<std::string> addresses;
  };
  // The third case cuts the newline off the first array, so that "][" meet directly. In the fourth
  // the last run is empty: it still counts as read and is the one kept, so no records come back,
  // rather than those of the run before it.
  const std::vector<Case> cases = {
      {one + two, false, 2, 1, {"b", "c"}},
      {one + two, true, 2, 2, {"a", "b", "c"}},
      {one.substr(0, one.size() - 1) + two + "\n\n", false, 2, 1, {"b", "c"}},
      {two + "[]\n", false, 2, 1, {}},
      {"[]", true, 1, 1, {}},
  };
  for (const Case& c : cases) {
    OutputTable outputs;
    auto runs = read(c.text, c.all, outputs);
    ASSERT_TRUE(runs.ok()) << runs.error();
    EXPECT_EQ(runs->runsRead, c.read) << c.text;
    EXPECT_EQ(runs->runsKept, c.kept) << c.text;
    std::vector<std::string> got;
    for (const Record& r : runs->records) got.push_back(r.address);
    EXPECT_EQ(got, c.addresses) << c.text;
  }
}

// vornx --json: one record per line, each with "stdout" and "stderr" beside vorn's members. The
// records read as vorn's would; the streams are skipped, "result" is the output kept.
TEST(Reader, VornxLinesWithStdoutAndStderr) {
  const std::string text = lines({{"web2", true, 0, "ok\n", 0, 0.1, 1.5},
                                  {"web1", false, 3, "boom", 0.5, 0.6, 0.75},
                                  {"web3", true, 0, "ok\n"}});
  ASSERT_NE(text.find("\"stdout\":\"out of web2\\u000a\",\"stderr\":\"err of web2\\u000a\""),
            std::string::npos)
      << text;
  OutputTable outputs;
  auto runs = read(text, false, outputs);
  ASSERT_TRUE(runs.ok()) << runs.error();
  EXPECT_EQ(runs->runsRead, 1u);
  EXPECT_EQ(runs->runsKept, 1u);
  ASSERT_EQ(runs->records.size(), 3u);
  const Record& failed = runs->records[1];
  EXPECT_EQ(failed.id, 2);
  EXPECT_EQ(failed.address, "web1");
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.exitCode, 3);
  EXPECT_EQ(outputs.text(failed.output), "boom");
  // Counted from the start (0.5) to the end (0.75); from the connect time (0.6) it would be 0.15.
  EXPECT_DOUBLE_EQ(seconds(failed), 0.25);
  // Equal texts get equal handles, even with another output read between them.
  EXPECT_EQ(runs->records[0].output, runs->records[2].output);
  EXPECT_EQ(outputs.size(), 2u);  // "ok\n" and "boom": nothing of the streams
  for (const Record& r : runs->records) EXPECT_EQ(r.run, 0u) << r.address;
}

// Records standing alone are one run as long as no array comes between them: white space (a
// line feed, a CR LF, none at all) does not part them. Each array is a run, as before.
TEST(Reader, RecordLinesAndArraysAsRuns) {
  // Each call of array() or lines() numbers its records from 1. So l holds ids 1 and 2 and m holds
  // id 1, which is what makes l + m two runs below.
  const std::string a = array({{"a1", true, 0, ""}, {"a2", true, 0, ""}});
  const std::string l = lines({{"l1", false, 1, ""}, {"l2", true, 0, ""}});
  const std::string m = lines({{"m1", true, 0, ""}});
  struct Case {
    const char* what;
    std::string text;
    size_t read;
    std::vector<std::string> last;                      // the records kept without --all-runs
    std::vector<std::pair<std::string, uint32_t>> all;  // address and run with --all-runs
  };
  // Two things part runs here: an array, even an empty one, and an id of 1 after earlier lone
  // records. In l + "[]" + m the empty array takes run number 1 without leaving a record, so m1 is
  // in run 2. Ids 3 then 2 stay one run, since going down is not enough; ids 1, 2, 1 make two.
  const std::vector<Case> cases = {
      {"lines of objects", l, 1, {"l1", "l2"}, {{"l1", 0}, {"l2", 0}}},
      {"objects back to back, CR LF, blank lines",
       object({"x", true, 0, ""}, 1) + object({"y", true, 0, ""}, 2) + "\r\n\n" +
           object({"z", true, 0, ""}, 3) + "\n",
       1,
       {"x", "y", "z"},
       {{"x", 0}, {"y", 0}, {"z", 0}}},
      {"an array, then lines: two runs",
       a + l,
       2,
       {"l1", "l2"},
       {{"a1", 0}, {"a2", 0}, {"l1", 1}, {"l2", 1}}},
      {"lines, then an array: two runs",
       l + a,
       2,
       {"a1", "a2"},
       {{"l1", 0}, {"l2", 0}, {"a1", 1}, {"a2", 1}}},
      {"an array between lines parts them",
       l + a + m,
       3,
       {"m1"},
       {{"l1", 0}, {"l2", 0}, {"a1", 1}, {"a2", 1}, {"m1", 2}}},
      {"an empty array between lines parts them too",
       l + "[]" + m,
       3,
       {"m1"},
       {{"l1", 0}, {"l2", 0}, {"m1", 2}}},
      // vornx --json >> file, twice: its ids start again at 1 with each run.
      {"an id back at 1 starts a run", l + m, 2, {"m1"}, {{"l1", 0}, {"l2", 0}, {"m1", 1}}},
      {"three runs of lines, then an array",
       m + l + l + a,
       4,
       {"a1", "a2"},
       {{"m1", 0}, {"l1", 1}, {"l2", 1}, {"l1", 2}, {"l2", 2}, {"a1", 3}, {"a2", 3}}},
      {"runs of lines without line feeds between them",
       object({"x", true, 0, ""}, 1) + object({"y", true, 0, ""}, 2) +
           object({"z", true, 0, ""}, 1),
       2,
       {"z"},
       {{"x", 0}, {"y", 0}, {"z", 1}}},
      {"an id that only goes down does not part them",
       object({"x", true, 0, ""}, 3) + object({"y", true, 0, ""}, 2),
       1,
       {"x", "y"},
       {{"x", 0}, {"y", 0}}},
  };
  for (const Case& c : cases) {
    // The same text is read both ways: runsRead must not depend on the flag, while runsKept falls
    // to 1 without it.
    for (bool all : {false, true}) {
      OutputTable outputs;
      auto runs = read(c.text, all, outputs);
      ASSERT_TRUE(runs.ok()) << c.what << ": " << runs.error();
      EXPECT_EQ(runs->runsRead, c.read) << c.what;
      EXPECT_EQ(runs->runsKept, all ? c.read : 1u) << c.what;
      std::vector<std::string> addresses;
      std::vector<std::pair<std::string, uint32_t>> withRuns;
      for (const Record& r : runs->records) {
        addresses.push_back(r.address);
        withRuns.emplace_back(r.address, r.run);
      }
      // Run numbers are compared just when all runs are kept; for the last run alone the addresses
      // are enough.
      if (all) {
        EXPECT_EQ(withRuns, c.all) << c.what;
      } else {
        EXPECT_EQ(addresses, c.last) << c.what;
      }
    }
  }
}

// The fixture's array ends in "}]" and a newline. Cutting these 3 bytes leaves the record open, so
// the extra members land inside it and the literal closes both again. The nested array and object
// show that a whole value is skipped, not just one token.
TEST(Reader, UnknownMembersAreSkipped) {
  const std::string good = array({{"a", true, 0, "x"}});
  const std::string text =
      good.substr(0, good.size() - 3) + R"(,"extra":{"x":[1,{"y":2}]},"more":null}])";
  OutputTable outputs;
  auto runs = read(text, false, outputs);
  ASSERT_TRUE(runs.ok()) << runs.error();
  EXPECT_EQ(runs->records.size(), 1u);
}

// Invalid input: the message names the file and the offset of the byte where it went wrong.
TEST(Reader, InvalidInput) {
  const std::string good = array({{"a", true, 0, "x"}});
  const std::string body = good.substr(0, good.size() - 1);  // without its newline
  struct Case {
    std::string text;
    std::string error;
  };
  // Syntax errors give the position of the byte that does not fit, or the end of the input if a
  // string is cut off; errors about a record count the bytes up to and including the token that
  // shows them. In [{"id":1,"id":2}] the second key ends after 9 + 4 = 13 bytes. The cut at 40
  // falls just after the quote and first letter of "exit_code", which starts at 38; the cut at 70
  // falls inside "start_time", and the 100 bytes added move the end to 170. A long token is
  // shortened in the message.
  const std::vector<Case> cases = {
      {"", "in.json: byte 0: no report: the input is empty"},
      {"  \n", "in.json: byte 3: no report: the input is empty"},
      {"hello",
       "in.json: byte 0: syntax error while parsing value - invalid literal; last read: 'h'"},
      {body.substr(0, 40),
       "in.json: byte 40: syntax error while parsing object key - invalid string: missing closing "
       "quote; last read: '\"e'; expected string literal"},
      {body.substr(0, 70) + std::string(100, 'x'),
       "in.json: byte 170: syntax error while parsing object key - invalid string: missing "
       "closing quote; last read: '\"starxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'; expected string "
       "literal"},
      {body + "x", "in.json: byte " + std::to_string(body.size()) +
                       ": syntax error while parsing value - invalid literal; last read: 'x'"},
      // A record standing alone is read as such (vornx --json): it must be whole.
      {"{}", "in.json: byte 2: record has no \"id\""},
      {"[1]", "in.json: byte 2: expected a record (an object), found a number"},
      {"[[]]", "in.json: byte 2: expected a record (an object), found an array"},
      {R"([{"id":1}])", "in.json: byte 9: record has no \"address\""},
      {R"([{"id":1,"id":2}])", "in.json: byte 13: record has \"id\" twice"},
      {R"([{"address":7}])", "in.json: byte 13: \"address\" holds a number"},
      {R"([{"success":"yes"}])", "in.json: byte 17: \"success\" holds a string"},
      {R"([{"exit_code":1.5}])", "in.json: byte 17: \"exit_code\" is not a whole number: 1.5"},
      {R"([{"result":{}}])", "in.json: byte 12: \"result\" holds an object"},
      {R"([{"start_time":"yesterday"}])",
       "in.json: byte 26: \"start_time\" is not a timestamp: \"yesterday\""},
      {"\"[]\"", "in.json: byte 4: expected an array of vorn's records, found a string"},
  };
  for (const Case& c : cases) {
    OutputTable outputs;
    auto runs = read(c.text, false, outputs);
    ASSERT_FALSE(runs.ok()) << c.text;
    EXPECT_EQ(runs.error(), c.error) << c.text;
  }
}

// A number "id" or "exit_code" cannot hold is named for what is wrong with it; a number where
// no number belongs, for being one.
TEST(Reader, NumbersThatAreNoRecordsNumbers) {
  struct Case {
    std::string member;
    size_t offset;  // in the array; a line alone has no "[" before it
    std::string what;
  };
  // 9223372036854775808 is one more than a signed 64-bit integer holds, and -9223372036854775809
  // one less. 1e3 and 2.0 are whole in value but refused for how they are written, with a message
  // different from that for 1.5. The kind of value comes first: a huge number under "address" is
  // reported as a number, not as out of range. Offsets run to the end of the number: 2 + 4 + 1 +
  // 20 = 27 for the first.
  const std::vector<Case> cases = {
      {R"("id":99999999999999999999)", 27, "\"id\" is out of range: 99999999999999999999"},
      {R"("id":9223372036854775808)", 26, "\"id\" is out of range: 9223372036854775808"},
      {R"("exit_code":-9223372036854775809)", 34,
       "\"exit_code\" is out of range: -9223372036854775809"},
      {R"("exit_code":1.5)", 17, "\"exit_code\" is not a whole number: 1.5"},
      {R"("id":-0.25)", 12, "\"id\" is not a whole number: -0.25"},
      {R"("exit_code":1e3)", 17, "\"exit_code\" is not written as a whole number: 1e3"},
      {R"("exit_code":2.0)", 17, "\"exit_code\" is not written as a whole number: 2.0"},
      {R"("success":1.5)", 15, "\"success\" holds a number"},
      {R"("address":99999999999999999999)", 32, "\"address\" holds a number"},
  };
  for (const Case& c : cases) {
    // Dropping the "[" moves the number one byte forward, so 27 becomes 26; the message is
    // otherwise the same.
    for (const bool inArray : {true, false}) {
      const std::string text = inArray ? "[{" + c.member + "}]" : "{" + c.member + "}\n";
      OutputTable outputs;
      auto runs = read(text, false, outputs);
      ASSERT_FALSE(runs.ok()) << text;
      EXPECT_EQ(runs.error(),
                "in.json: byte " + std::to_string(c.offset - (inArray ? 0 : 1)) + ": " + c.what)
          << text;
    }
  }
  // Members the reader does not know may hold any number.
  OutputTable outputs;
  const std::string good = array({{"a", true, 0, "x"}});
  auto runs = read(good.substr(0, good.size() - 3) + R"(,"x":1.5e300,"y":99999999999999999999}])",
                   false, outputs);
  EXPECT_TRUE(runs.ok()) << runs.error();
}

// A malformed line of vornx --json: the same messages as inside an array, with the offset
// counted from the start of the input.
TEST(Reader, MalformedRecordLine) {
  // A good line comes first, so an offset counted from the start of the line would be too small by
  // first.size().
  const std::string first = lines({{"a", true, 0, "x"}});
  const std::string second = lines({{"b", true, 0, "y"}});
  const std::string n = std::to_string(first.size());
  struct Case {
    std::string line;
    std::string error;
  };
  // The first case cuts the line within "stdout": a member that is skipped must still be valid
  // JSON. In the third, the missing address is reported at the end of the first object, byte 8,
  // before the second one is looked at.
  const std::vector<Case> cases = {
      {second.substr(0, 26),
       "in.json: byte " + std::to_string(first.size() + 26) +
           ": syntax error while parsing value - invalid string: missing closing quote; last "
           "read: '\"out of b'"},
      {"{\"id\":2,\"address\":\"b\"}\n",
       "in.json: byte " + std::to_string(first.size() + 22) + ": record has no \"success\""},
      {"{\"id\":2}{\"id\":3}\n",
       "in.json: byte " + std::to_string(first.size() + 8) + ": record has no \"address\""},
      {"{\"id\":2,\"result\":[]}\n",
       "in.json: byte " + std::to_string(first.size() + 18) + ": \"result\" holds an array"},
      {"{\"id\":2,\"id\":2}\n",
       "in.json: byte " + std::to_string(first.size() + 12) + ": record has \"id\" twice"},
      {"{\"id\":2,}\n", "in.json: byte " + std::to_string(first.size() + 8) +
                            ": syntax error while parsing object key - unexpected '}'; expected "
                            "string literal"},
      {"hello\n", "in.json: byte " + n +
                      ": syntax error while parsing value - invalid literal; last read: 'h'"},
  };
  for (const Case& c : cases) {
    OutputTable outputs;
    // One good record does not save the read: the result is the error alone.
    auto runs = read(first + c.line, false, outputs);
    ASSERT_FALSE(runs.ok()) << c.line;
    EXPECT_EQ(runs.error(), c.error) << c.line;
  }
}

TEST(Moment, Parses) {
  struct Case {
    const char* text;
    int64_t nanos;
  };
  // Nanoseconds since 1970 in UTC, negative before it. A short fraction is scaled, so .5 is
  // 500'000'000. An offset is subtracted: 12:00 at -00:30 is 12:30 UTC, and 01:00 at +01:00 is 0.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:01.5Z", 1'500'000'000},
      {"1970-01-01T01:00:00+01:00", 0},
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"2024-02-29T12:00:00.000000001-00:30", 1709209800'000'000'001},
  };
  for (const Case& c : cases) {
    auto m = parseMoment(c.text);
    ASSERT_TRUE(m.has_value()) << c.text;
    EXPECT_EQ(m->nanos, c.nanos) << c.text;
    // The epoch itself has nanos 0 and yet is not zero: the flag, not the count, marks the year 1
    // time.
    EXPECT_FALSE(m->zero);
  }
  EXPECT_TRUE(parseMoment("0001-01-01T00:00:00Z")->zero);
  // Refused here: days the month lacks (2023 is no leap year), no zone, a point without digits, a
  // space for the T, hour 24, text after the Z, and a tenth digit of fraction, finer than a
  // nanosecond. Year 3000 is a valid date, but signed 64-bit nanoseconds since 1970 end in 2262.
  for (const char* bad :
       {"", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-01T00:00:00",
        "2024-01-01T00:00:00.Z", "2024-01-01 00:00:00Z", "2024-01-01T24:00:00Z",
        "2024-01-01T00:00:00Zx", "3000-01-01T00:00:00Z", "2024-01-01T00:00:00.1234567891Z"}) {
    EXPECT_FALSE(parseMoment(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vornreport
