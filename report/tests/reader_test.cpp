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
using testing::R;
using testing::TempFile;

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
  ASSERT_TRUE(runs.ok()) << runs.error();
  ASSERT_EQ(runs->records.size(), 1u);
  const Record& r = runs->records[0];
  EXPECT_EQ(r.id, 7);
  EXPECT_EQ(r.address, "[::1]:22");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.exitCode, -4);
  EXPECT_EQ(outputs.text(r.output), "a\n<b>\ttimed out.");
  EXPECT_TRUE(r.connect.zero);
  EXPECT_FALSE(r.start.zero);
  EXPECT_EQ(r.end.nanos - r.start.nanos, 9'880'000'000);
  EXPECT_DOUBLE_EQ(seconds(r), 9.88);
}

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
    size_t read, kept;
    std::vector<std::string> addresses;
  };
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
      {"{}", "in.json: byte 1: expected an array of vorn's records, found an object"},
      {"[1]", "in.json: byte 2: expected a record (an object), found a number"},
      {"[[]]", "in.json: byte 2: expected a record (an object), found an array"},
      {R"([{"id":1}])", "in.json: byte 9: record has no \"address\""},
      {R"([{"id":1,"id":2}])", "in.json: byte 13: record has \"id\" twice"},
      {R"([{"address":7}])", "in.json: byte 13: \"address\" holds a number"},
      {R"([{"success":"yes"}])", "in.json: byte 17: \"success\" holds a string"},
      {R"([{"exit_code":1.5}])", "in.json: byte 17: \"exit_code\" holds a number"},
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

TEST(Moment, Parses) {
  struct Case {
    const char* text;
    int64_t nanos;
  };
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
    EXPECT_FALSE(m->zero);
  }
  EXPECT_TRUE(parseMoment("0001-01-01T00:00:00Z")->zero);
  for (const char* bad :
       {"", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-01T00:00:00",
        "2024-01-01T00:00:00.Z", "2024-01-01 00:00:00Z", "2024-01-01T24:00:00Z",
        "2024-01-01T00:00:00Zx", "3000-01-01T00:00:00Z", "2024-01-01T00:00:00.1234567891Z"}) {
    EXPECT_FALSE(parseMoment(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vornreport
