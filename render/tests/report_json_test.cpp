// The JSON form of records: string escaping (HTML-safe, invalid UTF-8 as U+FFFD), members in
// order, and texts kept in chunks encoding to the bytes of the flat text.
#include "render/report_json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/policy.hpp"
#include "painting_guard.hpp"
#include "record_fixtures.hpp"

namespace vorn {
namespace {

using namespace std::chrono;
using namespace std::string_literals;
using namespace fixtures;

// ---------------------------------------------------------------------------------------------
// JSON

TEST(ReportJson, StringEscapingTable) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;  // without the surrounding quotes
  };
  // The six characters of one escaped U+FFFD. The rows below expect it once per rejected byte, not
  // once per broken sequence: E2 82 gives two and F0 80 80 AF gives four.
  const std::string bad = "\\ufffd";
  // Rows at the edges of a range come in pairs. ED 9F BF and EE 80 80 stay raw while ED A0 80
  // between them is refused, and F4 8F BF BF stays raw while F4 90 80 80 is refused. A U+FFFD
  // already in the input keeps its three raw bytes, so it can be told from a replaced byte, which
  // becomes an escape.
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
    // The encoder appends and writes the quotes itself, so each row needs a fresh string and the
    // expected value gets its quotes here.
    appendJsonString(out, c.in);
    EXPECT_EQ(out, "\"" + c.want + "\"") << c.name;
  }
}

TEST(ReportJson, SequenceCutByTheEndOfTheTextIsInvalid) {
  // The bytes after the view would complete the sequence; they are not part of the text.
  const std::string whole = "\xe2\x82\xac\xf0\x9f\x98\x80";
  struct Case {
    // A view, not a string: a copy would end at the cut and the completing byte would no longer
    // lie behind it in memory.
    std::string_view in;
    std::string want;
  };
  // The first row is E2 82 with AC right behind it, the second F0 9F 98 with 80 behind it. An
  // encoder that read past the view would find a whole character and write it raw. The third row
  // takes all three bytes of the first character and must pass unchanged.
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
  // Times are written in the local zone, so it is fixed before encoding: 16:00 UTC becomes 21:30
  // with +05:30.
  ScopedTz tz("Asia/Kolkata");
  ScopedPainting paint(true);  // JSON is never painted
  result a = makeResult("web1", true, 0, "hi\n<ok>");
  a.Id = 1;
  // 120'000'000 ns must come out as .12, without trailing zeros, while the 5 ns of the end time
  // keep their leading zeros as .000000005.
  a.StartTime = wallAt(kBaseWall, 120'000'000);
  a.ConnectTime = wallAt(kBaseWall + 1, 0);
  a.EndTime = wallAt(kBaseWall + 2, 5);
  // The expected text spells this constant as -5, so changing its value fails here.
  result b = makeResult("db:2222", false, vorn::VORNKilledExitCode, "killed by signal");
  b.Id = 2;
  // Replaces the time set by makeResult. A default Timestamp is written as year one with Z,
  // although the zone in force is +05:30.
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

TEST(ReportChunked, JsonStringEqualsTheFlatText) {
  for (const std::string& text : trickyTexts()) {
    // Text already in the buffer shows that encoding appends and leaves earlier bytes alone.
    std::string flat = "prefix";
    appendJsonString(flat, std::string_view(text));
    // With size 2 the euro sign is stored as E2 82 and AC. It must still come out raw, not as
    // three replacements, so the encoder has to join sequences across chunks.
    for (size_t size : kChunkSizes) {
      std::string got = "prefix";
      appendJsonString(got, inChunksOf(size, text));
      EXPECT_EQ(got, flat) << testing::PrintToString(text) << " in chunks of " << size;
      // Spilling after every chunk changes where the bytes are written, not the bytes.
      std::string spilled;
      std::string out = "prefix";
      // The callback takes over what has been encoded so far and must empty the buffer. Left in
      // place, those bytes would be collected again at the next call and appear twice.
      appendJsonString(out, inChunksOf(size, text), [&](std::string& o) {
        spilled += o;
        o.clear();
      });
      // Whatever was encoded after the last spill is still in `out`, so the two parts are joined
      // in this order.
      EXPECT_EQ(spilled + out, flat) << testing::PrintToString(text) << " in chunks of " << size;
    }
  }
}

TEST(ReportChunked, LargeJsonStringEqualsTheFlatText) {
  // Megabytes in the capture's own chunk sizes: the encoder works through them in slices, and
  // the multi-byte characters fall across every kind of boundary somewhere.
  std::string text;
  // Each round adds 0 to 6 letters and then 10 fixed bytes, so seven rounds take 91 bytes. As 91
  // is odd, the pattern keeps shifting against boundaries spaced by a power of two.
  for (int i = 0; text.size() < (5 << 20); ++i) {
    text += std::string(static_cast<size_t>(i % 7), 'x') + "\xe2\x82\xac\xf0\x9f\x98\x80<\xff\n";
  }
  ChunkedBytes chunked;
  chunked.append(text);
  // With fewer chunks the comparison would hardly test boundaries, so the test stops here instead
  // of passing for little reason.
  ASSERT_GT(chunked.chunkCount(), 2u);
  std::string flat;
  appendJsonString(flat, std::string_view(text));
  std::string got;
  appendJsonString(got, chunked);
  // Compared as a bool so that a failure prints the two sizes and not megabytes of text.
  EXPECT_TRUE(got == flat) << got.size() << " bytes, want " << flat.size();
}

}  // namespace
}  // namespace vorn
