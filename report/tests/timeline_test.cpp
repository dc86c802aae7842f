#include "report/timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/utf8.hpp"
#include "report/moment.hpp"
#include "results/outcome.hpp"

namespace vornreport {

using results::Record;

namespace {

Record rec(std::string address, double start, double connect, double end, bool success = true,
           int64_t code = 0) {
  Record r;
  r.address = std::move(address);
  r.success = success;
  r.exitCode = code;
  r.start.nanos = static_cast<int64_t>(start * 1e9);
  r.connect.nanos = static_cast<int64_t>(connect * 1e9);
  r.end.nanos = static_cast<int64_t>(end * 1e9);
  return r;
}

TEST(Timeline, RowsInStartOrderWithAddressesEscaped) {
  const std::vector<Record> records = {rec("late", 2, 3, 4), rec("<a&b>\x01\"", 0, 1, 2),
                                       rec("mid", 1, 1.5, 3, false, 1)};
  TimelineLayout layout{};
  const std::string svg = drawTimeline(records, &layout);
  const size_t first = svg.find(">&lt;a&amp;b&gt;?&quot;</text>");
  const size_t second = svg.find(">mid</text>");
  const size_t third = svg.find(">late</text>");
  ASSERT_NE(first, std::string::npos) << svg;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(svg.find("<a&"), std::string::npos);
  EXPECT_DOUBLE_EQ(layout.span, 4);
  EXPECT_DOUBLE_EQ(layout.rowHeight, 16);
  // The failed host's dark bar starts at 1.5 s of 4: three eighths into the plot.
  const double x = layout.plotLeft + layout.plotWidth * 1.5 / 4;
  char want[128];
  std::snprintf(want, sizeof want, "<rect x=\"%.2f\" y=\"%.2f\"", x,
                layout.rowsTop + layout.rowHeight + (layout.rowHeight - layout.barHeight) / 2);
  EXPECT_NE(svg.find(std::string(want) + " width=\""), std::string::npos) << want;
  EXPECT_NE(svg.find("fill=\"#b2182b\""), std::string::npos);
}

TEST(Timeline, ThousandsOfHostsGetThinRowsAndNoLabels) {
  std::vector<Record> records;
  for (int i = 0; i < 5000; ++i) records.push_back(rec("h" + std::to_string(i), i, i + 1, i + 2));
  TimelineLayout layout{};
  const std::string svg = drawTimeline(records, &layout);
  EXPECT_DOUBLE_EQ(layout.rowHeight, 1);
  EXPECT_EQ(svg.find(">h4999</text>"), std::string::npos);
  EXPECT_NE(svg.find(">5000</text>"), std::string::npos);
}

bool validUtf8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    const common::Utf8Rune d = common::decodeUtf8(s, pos);
    if (!d.valid) return false;
    pos += d.width;
  }
  return true;
}

// Long addresses are cut to 37 characters and "...", never inside a character: the picture stays
// UTF-8 whatever the address holds. XML's forbidden characters become "?".
TEST(Timeline, LabelsCutBetweenCharacters) {
  struct Case {
    std::string address;
    std::string label;
  };
  std::string accents;
  for (int i = 0; i < 45; ++i) accents += "\xc3\xa9";  // U+00E9, two bytes
  const std::vector<Case> cases = {
      {"x" + accents, "x" + accents.substr(0, size_t{36} * 2) + "..."},
      {"ab" + accents, "ab" + accents.substr(0, size_t{35} * 2) + "..."},
      {std::string(36, 'w') + "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac",
       std::string(36, 'w') + "\xe2\x82\xac..."},
      {std::string(38, 'w') + "\xf0\x9f\x98\x80\xf0\x9f\x98\x80",
       std::string(38, 'w') + "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
      {"bad\xef\xbf\xbe\xef\xbf\xbf"
       "end\xff",
       "bad??end?"},
  };
  for (const Case& c : cases) {
    const std::string svg = drawTimeline({rec(c.address, 0, 1, 2)});
    EXPECT_TRUE(validUtf8(svg)) << c.label;
    EXPECT_NE(svg.find(">" + c.label + "</text>"), std::string::npos) << c.label;
  }
}

// Moments centuries apart are more nanoseconds apart than 64 bits hold.
TEST(Timeline, SpanOfCenturies) {
  Record early = rec("early", 0, 0, 1), late = rec("late", 0, 0, 1);
  early.start.nanos = parseMoment("1700-01-01T00:00:00Z")->nanos;
  early.connect.nanos = early.start.nanos;
  early.end.nanos = early.start.nanos + 1'000'000'000;
  late.start.nanos = parseMoment("2250-01-01T00:00:00Z")->nanos;
  late.connect.nanos = late.start.nanos;
  late.end.nanos = late.start.nanos + 1'000'000'000;
  TimelineLayout layout{};
  const std::string svg = drawTimeline({early, late}, &layout);
  const double centuries = 17'356'291'201;  // 550 years with 133 leap days, and a second
  EXPECT_DOUBLE_EQ(layout.span, centuries);
  EXPECT_NE(svg.find("<title>vorn run: 2 hosts over 17356291201.00 s</title>"), std::string::npos);
}

// What to look at first stands out: a header with the date, the hosts and how they ended; a host
// refused at once still gets a bar that shows; failed hosts' addresses bold in their outcome's
// colour; a host never started hollow; each host's deadline, read off the hosts that reached it.
TEST(Timeline, TheWorstStandsOut) {
  std::vector<Record> records = {rec("ok", 0, 1, 2), rec("fast", 0, 0.001, 0.001, false, -1),
                                 rec("slow", 0, 0, 10, false, -3),
                                 rec("waiting", 10, 0, 10, false, -5)};
  records[2].connect.zero = records[3].connect.zero = true;
  records[3].neverStarted = true;
  TimelineLayout layout{};
  const std::string svg = drawTimeline(records, &layout);
  const std::vector<std::string> wanted = {
      ">vorn run of 1970-01-01 00:00:00 UTC: 4 hosts over 10.00 s; deadline 10 s</text>",
      std::string(">1 succeeded, 3 failed: 1 connection refused or unreachable (-1), 1 timed "
                  "out while connecting (-3), 1 cancelled before starting (-5)</text>"),
      "\" width=\"4.00\" height=\"12.00\" fill=\"#fdd49e\"/>",
      " font-weight=\"bold\" fill=\"#e66101\">fast</text>",
      " font-weight=\"bold\" fill=\"#542788\">slow</text>",
      " font-weight=\"bold\" fill=\"#000000\">waiting</text>",
      "\">ok</text>",
      "fill=\"#ffffff\" stroke=\"#000000\" stroke-width=\"1\"/></g>",
      "<path id=\"deadline\" d=\"M",
  };
  for (const std::string& w : wanted) EXPECT_NE(svg.find(w), std::string::npos) << w << "\n" << svg;
  // The deadline runs down the three started rows, 10 s after their start; not the fourth.
  const double x = std::round(layout.plotLeft + layout.plotWidth);
  char path[160];
  std::snprintf(path, sizeof path, "d=\"M%.2f,%.2fV%.2fH%.2fV%.2fH%.2fV%.2f\"", x, layout.rowsTop,
                layout.rowsTop + 16, x, layout.rowsTop + 32, x, layout.rowsTop + 48);
  EXPECT_NE(svg.find(path), std::string::npos) << path;
}

TEST(Timeline, NoHosts) {
  const std::string svg = drawTimeline({});
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

}  // namespace
}  // namespace vornreport
