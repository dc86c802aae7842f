#include "report/timeline.hpp"

#include <gtest/gtest.h>

#include "report/outcome.hpp"

namespace vornreport {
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

TEST(Timeline, NoHosts) {
  const std::string svg = drawTimeline({});
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

}  // namespace
}  // namespace vornreport
