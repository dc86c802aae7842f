// The report: elapsed-time rounding, date and RFC 3339 forms, result lines with painting,
// JSON escaping and encoding, and wait end to end over real file descriptors.
#include "vorn/report.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/palette.hpp"
#include "core/policy.hpp"
#include "painting_guard.hpp"

namespace vorn {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

const std::string R = "\x1b[31m";  // start of RedFunc
const std::string G = "\x1b[32m";  // start of GreenFunc
const std::string X = "\x1b[0m";   // reset

// 2024-03-09T16:00:00Z
constexpr int64_t kBaseWall = 1710000000;

class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

Timestamp wallAt(int64_t secs, int64_t nanos) {
  Timestamp t;
  t.wall = system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos)));
  t.mono = steady_clock::time_point(duration_cast<steady_clock::duration>(seconds(1000)));
  t.isZero = false;
  return t;
}

// A record that took `tookNanos` on the monotonic clock and ended at kBaseWall.
result makeResult(std::string address, bool success, int64_t exitCode, std::string text,
                  int64_t tookNanos = 0) {
  result r;
  r.Address = std::move(address);
  r.Success = success;
  r.ExitCode = exitCode;
  r.Result = std::move(text);
  r.StartTime = wallAt(kBaseWall, 0);
  r.ConnectTime = wallAt(kBaseWall, 0);
  r.EndTime = wallAt(kBaseWall, 0);
  r.EndTime.mono = r.StartTime.mono + nanoseconds(tookNanos);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Elapsed time

TEST(ReportTook, RoundsHalfToEven) {
  struct Case {
    int64_t nanos;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, "0s"},
      {1, "0s"},
      {400'000'000, "0s"},
      {499'999'999, "0s"},
      {500'000'000, "0s"},
      {500'000'001, "1s"},
      {999'999'999, "1s"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "2s"},
      {2'500'000'000, "2s"},
      {3'400'000'000, "3s"},
      {3'500'000'000, "4s"},
      {4'500'000'000, "4s"},
      {59'600'000'000, "60s"},
      {3'600'000'000'000, "3600s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatTook(nanoseconds(c.nanos)), c.want) << c.nanos << " ns";
  }
}

TEST(ReportTook, UsesMonotonicReadingsOnly) {
  result r = makeResult("h", true, 0, "", 2'500'000'000);
  // The wall clock went back an hour during the run; the elapsed time must not notice.
  r.EndTime.wall = r.StartTime.wall - hours(1);
  EXPECT_EQ(elapsed(r.StartTime, r.EndTime), nanoseconds(2'500'000'000));
  EXPECT_EQ(formatTook(elapsed(r.StartTime, r.EndTime)), "2s");
}

// ---------------------------------------------------------------------------------------------
// Clock forms in the local zone

TEST(ReportTime, DateTimeSuffixInLocalZone) {
  struct Case {
    const char* tz;
    int64_t secs;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"UTC", 1709967902, "2024-03-09 07:05:02"},
      {"UTC", kBaseWall, "2024-03-09 16:00:00"},
      {"Asia/Kolkata", kBaseWall, "2024-03-09 21:30:00"},
      {"America/St_Johns", kBaseWall, "2024-03-09 12:30:00"},
      {"UTC", 0, "1970-01-01 00:00:00"},
      {"UTC", -1, "1969-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    EXPECT_EQ(formatDateTime(wallAt(c.secs, 999'000'000)), c.want) << c.tz << " " << c.secs;
  }
}

TEST(ReportTime, Rfc3339Table) {
  struct Case {
    const char* tz;
    int64_t secs;
    int64_t nanos;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"UTC", kBaseWall, 0, "2024-03-09T16:00:00Z"},
      {"UTC", kBaseWall, 120'000'000, "2024-03-09T16:00:00.12Z"},
      {"UTC", kBaseWall, 1, "2024-03-09T16:00:00.000000001Z"},
      {"UTC", kBaseWall, 999'999'999, "2024-03-09T16:00:00.999999999Z"},
      {"UTC", kBaseWall, 100'000, "2024-03-09T16:00:00.0001Z"},
      {"UTC", -1, 500'000'000, "1969-12-31T23:59:59.5Z"},
      {"Asia/Kolkata", kBaseWall, 0, "2024-03-09T21:30:00+05:30"},
      {"Asia/Kolkata", kBaseWall, 120'000'000, "2024-03-09T21:30:00.12+05:30"},
      // Newfoundland: standard time in March, summer time in July.
      {"America/St_Johns", kBaseWall, 0, "2024-03-09T12:30:00-03:30"},
      {"America/St_Johns", 1720000000, 0, "2024-07-03T07:16:40-02:30"},
      // POSIX zone strings: offsets with seconds lose the seconds, in both directions.
      {"<+0530>-5:30", kBaseWall, 0, "2024-03-09T21:30:00+05:30"},
      {"<-0930>9:30", kBaseWall, 0, "2024-03-09T06:30:00-09:30"},
      {"<+005328>-0:53:28", kBaseWall, 0, "2024-03-09T16:53:28+00:53"},
      {"<-002521>0:25:21", kBaseWall, 0, "2024-03-09T15:34:39-00:25"},
      {"<+00>0", kBaseWall, 0, "2024-03-09T16:00:00Z"},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    EXPECT_EQ(formatRfc3339(wallAt(c.secs, c.nanos)), c.want) << c.tz;
  }
}

TEST(ReportTime, ZeroTimeIsYearOneUtcInAnyZone) {
  for (const char* zone : {"UTC", "Asia/Kolkata", "America/St_Johns"}) {
    ScopedTz tz(zone);
    EXPECT_EQ(formatRfc3339(Timestamp{}), "0001-01-01T00:00:00Z") << zone;
  }
}

// ---------------------------------------------------------------------------------------------
// Result lines

TEST(ReportLine, Table) {
  ScopedTz tz("UTC");
  struct Case {
    const char* name;
    result r;
    LineOptions o;
    bool painting;
    std::string want;
  };
  auto withId = [](result r, int64_t id) {
    r.Id = id;
    return r;
  };
  const std::string earlier = "step timed out. retrying\npartial\ntimed out.";
  const std::vector<Case> cases = {
      {"the documented example",
       withId(makeResult("web1:2222", false, 1, "oops", 3'400'000'000), 2),
       {},
       false,
       "[2] 3s [false:1] web1:2222 \noops\n"},
      {"non-zero exit: only the success text is painted",
       withId(makeResult("web1:2222", false, 1, "oops", 3'400'000'000), 2),
       {},
       true,
       "[2] 3s [" + R + "false" + X + ":1] web1:2222 \noops\n"},
      {"success painted green",
       withId(makeResult("h", true, 0, "ok"), 1),
       {},
       true,
       "[1] 0s [" + G + "true" + X + ":0] h \nok\n"},
      {"empty output ends with the address and a space",
       withId(makeResult("h", true, 0, ""), 1),
       {},
       false,
       "[1] 0s [true:0] h \n"},
      {"oneLine keeps the output's own newline",
       withId(makeResult("h", true, 0, "a\nb"), 1),
       {.oneLine = true},
       false,
       "[1] 0s [true:0] h a\nb\n"},
      {"killed: whole output red, leading line break included",
       withId(
           makeResult("h:22", false, vorn::VORNKilledExitCode, "killed by signal", 1'500'000'000),
           3),
       {},
       true,
       "[3] 2s [" + R + "false" + X + ":-5] h:22 " + R + "\nkilled by signal" + X + "\n"},
      {"killed with oneLine",
       withId(makeResult("h", false, -5, "killed by signal"), 1),
       {.oneLine = true},
       true,
       "[1] 0s [" + R + "false" + X + ":-5] h " + R + "killed by signal" + X + "\n"},
      {"dial timeout: the whole text is red, not only its \"timed out.\"",
       withId(
           makeResult("h", false, vorn::VORNDialTimeoutExitCode, "timed out. exited with connect"),
           1),
       {},
       true,
       "[1] 0s [" + R + "false" + X + ":-3] h " + R + "\ntimed out. exited with connect" + X +
           "\n"},
      {"dial error painted",
       withId(makeResult("h", false, -1, "dial tcp 10.0.0.1:22: refused"), 1),
       {},
       true,
       "[1] 0s [" + R + "false" + X + ":-1] h " + R + "\ndial tcp 10.0.0.1:22: refused" + X + "\n"},
      {"timeout: only the last \"timed out.\" is red",
       withId(makeResult("h", false, vorn::VORNTimeoutExitCode, earlier), 1),
       {},
       true,
       "[1] 0s [" + R + "false" + X + ":-4] h \nstep timed out. retrying\npartial\n" + R +
           "timed out." + X + "\n"},
      {"timeout with success true: green true, red final text",
       withId(makeResult("h", true, vorn::VORNTimeoutExitCode, "done\ntimed out."), 1),
       {},
       true,
       "[1] 0s [" + G + "true" + X + ":-4] h \ndone\n" + R + "timed out." + X + "\n"},
      {"timeout without painting",
       withId(makeResult("h", false, -4, "timed out."), 1),
       {},
       false,
       "[1] 0s [false:-4] h \ntimed out.\n"},
      {"quiet: output empty, nothing around it, success text still painted",
       withId(makeResult("h", false, -5, ""), 1),
       {.quiet = true},
       true,
       "[1] 0s [" + R + "false" + X + ":-5] h \n"},
      {"negative code with empty output and no quiet: RedFunc of the empty text",
       withId(makeResult("h", false, -5, ""), 1),
       {},
       true,
       "[1] 0s [" + R + "false" + X + ":-5] h " + R + X + "\n"},
      {"disableColor wins over active painting",
       withId(makeResult("h", false, -5, "killed by signal"), 1),
       {.disableColor = true},
       true,
       "[1] 0s [false:-5] h \nkilled by signal\n"},
      {"signal exit code is positive: not painted",
       withId(makeResult("h", false, 137, "x"), 1),
       {},
       true,
       "[1] 0s [" + R + "false" + X + ":137] h \nx\n"},
      {"displayDT adds the end time in the local zone",
       withId(makeResult("h", true, 0, "", 3'000'000'000), 4),
       {.displayDT = true},
       false,
       "[4] 3s [2024-03-09 16:00:00] [true:0] h \n"},
      {"texts are written byte for byte",
       withId(makeResult("h%d", true, 0, "100% %s\t\x1b[1m\0z"s), 1),
       {},
       false,
       "[1] 0s [true:0] h%d \n100% %s\t\x1b[1m\0z\n"s},
  };
  for (const auto& c : cases) {
    ScopedPainting paint(c.painting);
    EXPECT_EQ(resultLine(c.r, c.o), c.want) << c.name;
  }
}

TEST(ReportLine, DisableColorAndInactivePaintingGiveTheSameLine) {
  ScopedTz tz("UTC");
  const std::vector<result> records = {
      makeResult("a", true, 0, "ok"),
      makeResult("b", false, 1, "oops"),
      makeResult("c", false, -4, "x timed out.\ntimed out."),
      makeResult("d", true, -4, "timed out."),
      makeResult("e", false, -5, "killed by signal"),
      makeResult("f", false, -2, "ssh: handshake failed: no"),
  };
  for (const result& r : records) {
    for (bool oneLine : {false, true}) {
      std::string disabled, inactive;
      {
        ScopedPainting paint(true);
        disabled = resultLine(r, {.disableColor = true, .oneLine = oneLine});
      }
      {
        ScopedPainting paint(false);
        inactive = resultLine(r, {.oneLine = oneLine});
      }
      EXPECT_EQ(disabled, inactive) << r.Address;
      EXPECT_EQ(disabled.find('\x1b'), std::string::npos) << r.Address;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// JSON

TEST(ReportJson, StringEscapingTable) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;  // without the surrounding quotes
  };
  const std::string bad = "\\ufffd";
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"plain", "hello world", "hello world"},
      {"html", "<b>", "\\u003cb\\u003e"},
      {"ampersand", "a&b", "a\\u0026b"},
      {"quote and backslash", "\"\\", "\\\"\\\\"},
      {"short escapes", "\n\r\t", "\\n\\r\\t"},
      {"tab", "a\tb", "a\\tb"},
      {"backspace and form feed", "\b\f", "\\u0008\\u000c"},
      {"escape byte", "\x1b[31mred\x1b[0m", "\\u001b[31mred\\u001b[0m"},
      {"nul", "\0"s, "\\u0000"},
      {"unit separator", "\x1f", "\\u001f"},
      {"space is literal", " ", " "},
      {"apostrophe and slash are literal", "'/", "'/"},
      {"DEL raw", "\x7f", "\x7f"},
      {"lone 0xFF", "\xff", bad},
      {"lone continuation", "a\x80z", "a" + bad + "z"},
      {"overlong C0 AF", "\xc0\xaf", bad + bad},
      {"C1 lead", "\xc1\xbf", bad + bad},
      {"overlong 3-byte", "\xe0\x80\xaf", bad + bad + bad},
      {"overlong 4-byte", "\xf0\x80\x80\xaf", bad + bad + bad + bad},
      {"surrogate ED A0 80", "\xed\xa0\x80", bad + bad + bad},
      {"last before surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"first after surrogates", "\xee\x80\x80", "\xee\x80\x80"},
      {"truncated E2 82", "\xe2\x82", bad + bad},
      {"truncated E2 82 then ASCII", "\xe2\x82x", bad + bad + "x"},
      {"truncated 2-byte at end", "ok\xc3", "ok" + bad},
      {"above U+10FFFF", "\xf4\x90\x80\x80", bad + bad + bad + bad},
      {"lead F5", "\xf5\x80\x80\x80", bad + bad + bad + bad},
      {"U+10FFFF raw", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"2-byte raw", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"euro raw", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"emoji raw", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"valid U+FFFD raw", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"line separator", "a\xe2\x80\xa8z", "a\\u2028z"},
      {"paragraph separator", "\xe2\x80\xa9", "\\u2029"},
      {"U+2027 raw", "\xe2\x80\xa7", "\xe2\x80\xa7"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, "\"" + c.want + "\"") << c.name;
  }
}

TEST(ReportJson, SequenceCutByTheEndOfTheTextIsInvalid) {
  // The bytes after the view would complete the sequence; they are not part of the text.
  const std::string whole = "\xe2\x82\xac\xf0\x9f\x98\x80";
  struct Case {
    std::string_view in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::string_view(whole).substr(0, 2), "\"\\ufffd\\ufffd\""},
      {std::string_view(whole).substr(3, 3), "\"\\ufffd\\ufffd\\ufffd\""},
      {std::string_view(whole).substr(0, 3), "\"\xe2\x82\xac\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(ReportJson, EmptyListIsEmptyArray) {
  EXPECT_EQ(encodeResults({}), "[]");
}

TEST(ReportJson, MembersInOrderCompact) {
  ScopedTz tz("Asia/Kolkata");
  ScopedPainting paint(true);  // JSON is never painted
  result a = makeResult("web1", true, 0, "hi\n<ok>");
  a.Id = 1;
  a.StartTime = wallAt(kBaseWall, 120'000'000);
  a.ConnectTime = wallAt(kBaseWall + 1, 0);
  a.EndTime = wallAt(kBaseWall + 2, 5);
  result b = makeResult("db:2222", false, vorn::VORNKilledExitCode, "killed by signal");
  b.Id = 2;
  b.ConnectTime = Timestamp{};
  EXPECT_EQ(encodeResults({a, b}),
            "[{\"id\":1,\"address\":\"web1\",\"success\":true,\"exit_code\":0,"
            "\"result\":\"hi\\n\\u003cok\\u003e\","
            "\"start_time\":\"2024-03-09T21:30:00.12+05:30\","
            "\"connect_time\":\"2024-03-09T21:30:01+05:30\","
            "\"end_time\":\"2024-03-09T21:30:02.000000005+05:30\"},"
            "{\"id\":2,\"address\":\"db:2222\",\"success\":false,\"exit_code\":-5,"
            "\"result\":\"killed by signal\","
            "\"start_time\":\"2024-03-09T21:30:00+05:30\","
            "\"connect_time\":\"0001-01-01T00:00:00Z\","
            "\"end_time\":\"2024-03-09T21:30:00+05:30\"}]");
}

// ---------------------------------------------------------------------------------------------
// Output kept in chunks gives the same bytes as the flat text

// Texts made of the fragments the writers treat specially, so that chunk boundaries cut through
// UTF-8 sequences, escapes, paint sequences and "timed out." in every way.
std::vector<std::string> trickyTexts() {
  const std::vector<std::string> fragments = {
      "a",
      "xyz",
      "\n",
      "\t",
      "\"",
      "\\",
      "<",
      "&",
      "\x1b[0m",
      "\x1b[33m",
      "\0"s,
      "\x7f",
      "timed out.",
      "timed out",
      "d out.",
      "\xe2\x82\xac",
      "\xf0\x9f\x98\x80",
      "\xc3\xa9",
      "\xe2\x80\xa8",
      "\xe2\x80\xa9",
      "\xff",
      "\xc3",
      "\xe2\x82",
      "\xf0\x9f\x98",
      "\x80",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\xc0\xaf",
      "\xef\xbf\xbd",
  };
  std::mt19937 rng(14);  // fixed: the same table every run
  std::vector<std::string> texts = {"", "timed out.", "\xe2\x82\xac"};
  for (int i = 0; i < 300; ++i) {
    std::string t;
    const int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) t += fragments[rng() % fragments.size()];
    texts.push_back(std::move(t));
  }
  return texts;
}

ChunkedBytes inChunksOf(size_t size, std::string_view text) {
  ChunkedBytes b(ChunkedBytes::ChunkLimits{size, size});
  b.append(text);
  return b;
}

// The same bytes as a record's text: the tool's words, shown as they stand in every mode.
HostOutput inChunksOf(size_t size, std::string_view text, Stream stream) {
  HostOutput o(ChunkedBytes::ChunkLimits{size, size});
  o.append(stream, text);
  return o;
}

const std::vector<size_t> kChunkSizes = {1, 2, 3, 4, 5, 7, 10, 11, 64};

TEST(ReportChunked, JsonStringEqualsTheFlatText) {
  for (const std::string& text : trickyTexts()) {
    std::string flat = "prefix";
    appendJsonString(flat, std::string_view(text));
    for (size_t size : kChunkSizes) {
      std::string got = "prefix";
      appendJsonString(got, inChunksOf(size, text));
      EXPECT_EQ(got, flat) << testing::PrintToString(text) << " in chunks of " << size;
      // Spilling after every chunk changes where the bytes are written, not the bytes.
      std::string spilled;
      std::string out = "prefix";
      appendJsonString(out, inChunksOf(size, text), [&](std::string& o) {
        spilled += o;
        o.clear();
      });
      EXPECT_EQ(spilled + out, flat) << testing::PrintToString(text) << " in chunks of " << size;
    }
  }
}

TEST(ReportChunked, LargeJsonStringEqualsTheFlatText) {
  // Megabytes in the capture's own chunk sizes: the encoder works through them in slices, and
  // the multi-byte characters fall across every kind of boundary somewhere.
  std::string text;
  for (int i = 0; text.size() < (5 << 20); ++i) {
    text += std::string(static_cast<size_t>(i % 7), 'x') + "\xe2\x82\xac\xf0\x9f\x98\x80<\xff\n";
  }
  ChunkedBytes chunked;
  chunked.append(text);
  ASSERT_GT(chunked.chunkCount(), 2u);
  std::string flat;
  appendJsonString(flat, std::string_view(text));
  std::string got;
  appendJsonString(got, chunked);
  EXPECT_TRUE(got == flat) << got.size() << " bytes, want " << flat.size();
}

TEST(ReportChunked, ResultLineEqualsTheFlatText) {
  ScopedTz tz("UTC");
  const std::vector<int64_t> codes = {0, 1, vorn::VORNTimeoutExitCode, vorn::VORNKilledExitCode};
  const std::vector<LineOptions> options = {
      {}, {.oneLine = true}, {.disableColor = true}, {.quiet = true}, {.displayDT = true}};
  for (bool painting : {true, false}) {
    ScopedPainting paint(painting);
    for (const std::string& text : trickyTexts()) {
      for (int64_t code : codes) {
        for (const LineOptions& o : options) {
          result flat = makeResult("h", code == 0, code, "");
          flat.Result = inChunksOf(std::max<size_t>(text.size(), 1), text, Stream::tool);
          ASSERT_LE(flat.Result.bytes(Stream::tool).chunkCount(), 1u);
          const std::string want = resultLine(flat, o);
          for (size_t size : kChunkSizes) {
            result r = flat;
            r.Result = inChunksOf(size, text, Stream::tool);
            std::string got;
            writeResultLine(r, o, [&](std::string_view piece) { got.append(piece); });
            EXPECT_EQ(got, want) << testing::PrintToString(text) << " code " << code
                                 << " in chunks of " << size;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// wait, end to end over real descriptors

TEST(ReportFilter, LooksAtSuccessOnly) {
  using rt = ::vorn::ResultType;
  EXPECT_TRUE(admits(rt::resultDefault, true));
  EXPECT_TRUE(admits(rt::resultDefault, false));
  EXPECT_TRUE(admits(rt::resultSuccess, true));
  EXPECT_FALSE(admits(rt::resultSuccess, false));
  EXPECT_FALSE(admits(rt::resultFailure, true));
  EXPECT_TRUE(admits(rt::resultFailure, false));
}

// Waits (with a generous guard against hanging) until `fd` is readable; false on timeout.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 30'000) == 1;
}

// Reads until end of file; nullopt when the writer never closes.
std::optional<std::string> readToEof(int fd) {
  std::string all;
  char buf[4096];
  for (;;) {
    if (!readable(fd)) return std::nullopt;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) return all;
    all.append(buf, static_cast<size_t>(n));
  }
}

struct Pipe {
  common::UniqueFd r, w;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r.reset(fds[0]);
    w.reset(fds[1]);
  }
};

// What writeReport is given: the report's options and the number of records to take.
struct ReportSetup {
  ReportOptions options;
  size_t hosts = 0;
};

std::unique_ptr<ReportSetup> makeConfig(size_t hosts) {
  auto cfg = std::make_unique<ReportSetup>();
  cfg->hosts = hosts;
  return cfg;
}

struct WaitCase {
  const char* name;
  ::vorn::ResultType filter;
  bool json, quiet, painting;
  std::vector<result> arrivals;
  std::string want;
};

TEST(WriteReport, EndToEndOverPipe) {
  ScopedTz tz("UTC");
  using rt = ::vorn::ResultType;
  const result ok1 = makeResult("a", true, 0, "one");
  const result ok2 = makeResult("b", true, 0, "two");
  const result bad = makeResult("c:2200", false, 2, "three", 1'500'000'000);
  const result killed = makeResult("d", false, -5, "killed by signal");
  const std::string ts = "\"2024-03-09T16:00:00Z\"";
  const std::string times =
      ",\"start_time\":" + ts + ",\"connect_time\":" + ts + ",\"end_time\":" + ts + "}";
  const std::vector<WaitCase> cases = {
      {"default filter numbers in arrival order",
       rt::resultDefault,
       false,
       false,
       false,
       {bad, ok1, ok2},
       "[1] 2s [false:2] c:2200 \nthree\n[2] 0s [true:0] a \none\n[3] 0s [true:0] b \ntwo\n"},
      {"failure filter: third to arrive gets Id 1",
       rt::resultFailure,
       false,
       false,
       false,
       {ok1, ok2, bad},
       "[1] 2s [false:2] c:2200 \nthree\n"},
      {"success filter skips without gaps",
       rt::resultSuccess,
       false,
       false,
       false,
       {ok1, bad, killed, ok2},
       "[1] 0s [true:0] a \none\n[2] 0s [true:0] b \ntwo\n"},
      {"filter ignores the exit code",
       rt::resultFailure,
       false,
       false,
       false,
       {makeResult("t", true, -4, "timed out.")},
       ""},
      {"nothing admitted in text mode writes nothing",
       rt::resultSuccess,
       false,
       false,
       false,
       {bad, killed},
       ""},
      {"quiet text: lines end with address and space, success still painted",
       rt::resultDefault,
       false,
       true,
       true,
       {killed, ok1},
       "[1] 0s [" + R + "false" + X + ":-5] d \n[2] 0s [" + G + "true" + X + ":0] a \n"},
      {"nothing admitted in JSON mode writes []",
       rt::resultFailure,
       true,
       false,
       false,
       {ok1, ok2},
       "[]\n"},
      {"no hosts at all in JSON mode", rt::resultDefault, true, false, false, {}, "[]\n"},
      {"JSON keeps raw output and numbers admitted ones",
       rt::resultFailure,
       true,
       false,
       true,
       {ok1, killed, bad},
       "[{\"id\":1,\"address\":\"d\",\"success\":false,\"exit_code\":-5,"
       "\"result\":\"killed by signal\"" +
           times +
           ",{\"id\":2,\"address\":\"c:2200\",\"success\":false,\"exit_code\":2,"
           "\"result\":\"three\"" +
           times + "]\n"},
      {"quiet JSON empties every result",
       rt::resultDefault,
       true,
       true,
       false,
       {ok1},
       "[{\"id\":1,\"address\":\"a\",\"success\":true,\"exit_code\":0,\"result\":\"\"" + times +
           "]\n"},
  };
  for (const auto& c : cases) {
    ScopedPainting paint(c.painting);
    auto cfg = makeConfig(c.arrivals.size());
    cfg->options.resultType = c.filter;
    cfg->options.json = c.json;
    cfg->options.line.quiet = c.quiet;
    Pipe p;
    cfg->options.out = std::move(p.w);
    ResultQueue rc(c.arrivals.size() + 1);
    for (const result& r : c.arrivals) rc.push(r);
    writeReport(cfg->options, cfg->hosts, rc);
    EXPECT_FALSE(cfg->options.out.valid()) << c.name;
    // The only write end was the destination: end of file proves it was closed.
    std::optional<std::string> got = readToEof(p.r.get());
    ASSERT_TRUE(got.has_value()) << c.name << ": destination not closed";
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(WriteReport, TakesExactlyOneResultPerAddress) {
  ScopedPainting paint(false);
  auto cfg = makeConfig(2);
  Pipe p;
  cfg->options.out = std::move(p.w);
  ResultQueue rc(3);
  rc.push(makeResult("a", true, 0, ""));
  rc.push(makeResult("b", true, 0, ""));
  rc.push(makeResult("extra", true, 0, ""));
  writeReport(cfg->options, cfg->hosts, rc);
  rc.close();
  std::optional<result> left = rc.pop();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->Address, "extra");
  EXPECT_EQ(readToEof(p.r.get()), "[1] 0s [true:0] a \n[2] 0s [true:0] b \n");
}

TEST(WriteReport, FailedWritesAreIgnoredAndTheDestinationStillClosed) {
  ScopedPainting paint(false);
  for (bool json : {false, true}) {
    auto cfg = makeConfig(3);
    cfg->options.json = json;
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    cfg->options.out.reset(full);
    ResultQueue rc(4);
    for (int i = 0; i < 3; ++i) rc.push(makeResult("h", true, 0, "x"));
    rc.push(makeResult("next", true, 0, ""));
    writeReport(cfg->options, cfg->hosts, rc);
    EXPECT_FALSE(cfg->options.out.valid());
    EXPECT_EQ(::fcntl(full, F_GETFD), -1);
    // All three were taken despite the errors; the fourth is still queued.
    rc.close();
    std::optional<result> left = rc.pop();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->Address, "next");
  }
}

// A packet socket keeps write boundaries, so each received message is one write call.
struct PacketPair {
  common::UniqueFd reader, writer;
  PacketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    reader.reset(fds[0]);
    writer.reset(fds[1]);
  }
  // One message; "" at end of file; nullopt when nothing arrives in time.
  std::optional<std::string> next() {
    if (!readable(reader.get())) return std::nullopt;
    std::string buf(1 << 16, '\0');
    ssize_t n = ::recv(reader.get(), buf.data(), buf.size(), MSG_TRUNC);
    if (n < 0 || static_cast<size_t>(n) > buf.size()) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
};

TEST(WriteReport, TextLinesAreStreamedOneWriteEach) {
  ScopedTz tz("UTC");
  ScopedPainting paint(true);
  auto cfg = makeConfig(3);
  PacketPair sock;
  cfg->options.out = std::move(sock.writer);
  ResultQueue rc(3);
  std::thread report([&] { writeReport(cfg->options, cfg->hosts, rc); });

  // Each line must arrive before the next host has finished: the report does not buffer.
  rc.push(makeResult("last-listed", false, -5, "killed by signal"));
  EXPECT_EQ(sock.next(), "[1] 0s [" + R + "false" + X + ":-5] last-listed " + R +
                             "\nkilled by signal" + X + "\n");
  rc.push(makeResult("first", true, 0, "a\nb"));
  EXPECT_EQ(sock.next(), "[2] 0s [" + G + "true" + X + ":0] first \na\nb\n");
  rc.push(makeResult("second", false, 1, ""));
  EXPECT_EQ(sock.next(), "[3] 0s [" + R + "false" + X + ":1] second \n");
  report.join();
  EXPECT_EQ(sock.next(), "");  // closed
}

TEST(WriteReport, JsonIsOneWriteAtTheEnd) {
  ScopedTz tz("UTC");
  ScopedPainting paint(false);
  auto cfg = makeConfig(2);
  cfg->options.json = true;
  PacketPair sock;
  cfg->options.out = std::move(sock.writer);
  ResultQueue rc(2);
  rc.push(makeResult("a", true, 0, "1"));
  rc.push(makeResult("b", true, 0, "2"));
  writeReport(cfg->options, cfg->hosts, rc);
  std::optional<std::string> doc = sock.next();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->substr(0, 8), "[{\"id\":1");
  EXPECT_NE(doc->find("},{\"id\":2,\"address\":\"b\""), std::string::npos);
  EXPECT_EQ(doc->substr(doc->size() - 3), "}]\n");
  EXPECT_EQ(sock.next(), "");  // nothing else, then closed
}

TEST(ReportChunked, LargeOutputsThroughWaitMatchTheirFlatForms) {
  ScopedTz tz("UTC");
  ScopedPainting paint(true);
  // Several megabytes in the capture's own chunks, with a timeout text to paint at the end.
  std::string big;
  for (int i = 0; big.size() < (3 << 20); ++i) {
    big += "line " + std::to_string(i) + " \xe2\x82\xac <tag> timed out.\n";
  }
  big += "timed out.";
  for (bool json : {false, true}) {
    auto cfg = makeConfig(2);
    cfg->options.json = json;
    Pipe p;
    cfg->options.out = std::move(p.w);
    ResultQueue rc(2);
    result a = makeResult("a", false, vorn::VORNTimeoutExitCode, "");
    a.Result.append(Stream::standardOutput, big);
    result b = makeResult("b", true, 0, "small");
    std::vector<result> numbered = {a, b};
    numbered[0].Id = 1;
    numbered[1].Id = 2;
    const std::string want = json ? encodeResults(numbered) + "\n"
                                  : resultLine(numbered[0], {}) + resultLine(numbered[1], {});
    rc.push(std::move(a));
    rc.push(std::move(b));
    std::optional<std::string> got;
    std::thread reader([&] { got = readToEof(p.r.get()); });
    writeReport(cfg->options, cfg->hosts, rc);
    reader.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(*got == want) << (json ? "json" : "text") << ": " << got->size() << " bytes, want "
                              << want.size();
  }
}

}  // namespace
}  // namespace vorn
