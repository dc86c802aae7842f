#include "report/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/utf8.hpp"
#include "report/outcome.hpp"

namespace vornreport {
namespace {

struct Shades {
  const char* name;
  const char* connecting;  // start to connection (or to the end, when it never connected)
  const char* running;     // connection to end
};

// Colour-blind-safe pairs; the index is the Outcome.
constexpr Shades kShades[] = {
    {"succeeded", "#a6dba0", "#1b7837"},
    {"command failed", "#f4a582", "#b2182b"},
    {"unreachable / login failed", "#fdd49e", "#e66101"},
    {"timed out", "#c2b5e0", "#542788"},
    {"cancelled / other", "#d0d0d0", "#606060"},
};

constexpr double kPlotWidth = 900;
constexpr double kMargin = 12;
constexpr double kLegendHeight = 46;
constexpr double kAxisHeight = 34;
constexpr double kCharWidth = 6.6;  // of the 11 px monospace labels
constexpr size_t kMaxLabel = 40;

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string num(double v) {
  return fmt("%.2f", v);
}

// Text for XML character data and attributes. XML cannot carry control characters, U+FFFE and
// U+FFFF at all, and a document that is not UTF-8 throughout is no document: each becomes "?".
std::string xmlText(std::string_view s) {
  std::string out;
  for (size_t pos = 0; pos < s.size();) {
    const common::Utf8Rune d = common::decodeUtf8(s, pos);
    const std::string_view bytes = s.substr(pos, d.width);
    pos += d.width;
    if (!d.valid || d.rune < 0x20 || d.rune == 0x7F || d.rune == 0xFFFE || d.rune == 0xFFFF) {
      out += '?';
    } else if (d.rune == '&') {
      out += "&amp;";
    } else if (d.rune == '<') {
      out += "&lt;";
    } else if (d.rune == '>') {
      out += "&gt;";
    } else if (d.rune == '"') {
      out += "&quot;";
    } else {
      out += bytes;
    }
  }
  return out;
}

// Characters, not bytes: a cut inside one would leave the picture invalid UTF-8.
size_t characters(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) pos += common::decodeUtf8(s, pos).width;
  return n;
}

std::string label(std::string_view address) {
  if (characters(address) <= kMaxLabel) return std::string(address);
  size_t pos = 0;
  for (size_t n = 0; n < kMaxLabel - 3; ++n) pos += common::decodeUtf8(address, pos).width;
  return std::string(address.substr(0, pos)) + "...";
}

// 1, 2 or 5 times a power of ten, giving about eight ticks.
double tickStep(double span) {
  const double raw = span / 8;
  const double p = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * p >= raw) return m * p;
  }
  return 10 * p;
}

std::string tickLabel(double s, double step) {
  if (step >= 1) return fmt("%.0fs", s);
  if (step >= 0.1) return fmt("%.1fs", s);
  if (step >= 0.01) return fmt("%.2fs", s);
  return fmt("%.3fs", s);
}

void rect(std::string& out, double x, double y, double w, double h, const char* fill) {
  out += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" +
         num(h) + "\" fill=\"" + fill + "\"/>";
}

}  // namespace

std::string drawTimeline(const std::vector<Record>& records, TimelineLayout* layoutOut) {
  std::vector<const Record*> rows;
  for (const Record& r : records) rows.push_back(&r);
  std::stable_sort(rows.begin(), rows.end(), [](const Record* a, const Record* b) {
    return a->start.nanos < b->start.nanos;
  });
  int64_t t0 = 0, t1 = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const int64_t start = rows[i]->start.nanos;
    const int64_t end = std::max(rows[i]->end.nanos, start);
    if (i == 0 || start < t0) t0 = start;
    if (i == 0 || end > t1) t1 = end;
  }
  const double span = std::max(secondsBetween(t0, t1), 0.001);

  // Rows shrink as hosts grow, down to one pixel; addresses are written while they fit.
  const size_t n = rows.size();
  const double rowHeight = n <= 60 ? 16 : n <= 300 ? 6 : n <= 1500 ? 2 : 1;
  const double barHeight = rowHeight >= 6 ? rowHeight - 4 : rowHeight;
  const bool labels = rowHeight >= 16;
  size_t widest = 0;
  if (labels) {
    for (const Record* r : rows) widest = std::max(widest, characters(label(r->address)));
  }
  TimelineLayout L;
  L.plotLeft = kMargin + (labels ? static_cast<double>(widest) * kCharWidth + 8 : 40);
  L.plotWidth = kPlotWidth;
  L.rowsTop = kMargin + kLegendHeight;
  L.rowHeight = rowHeight;
  L.barHeight = barHeight;
  L.span = span;
  if (layoutOut != nullptr) *layoutOut = L;
  const double rowsHeight = std::max(static_cast<double>(n) * rowHeight, rowHeight);
  const double width = L.plotLeft + L.plotWidth + kMargin + 20;
  const double height = L.rowsTop + rowsHeight + kAxisHeight + kMargin;
  auto xOf = [&](int64_t t) { return L.plotLeft + secondsBetween(t0, t) / span * L.plotWidth; };

  std::string out;
  out.reserve(200 + n * 160);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" +
         num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
         "\" font-family=\"monospace\" font-size=\"11\">\n";
  out +=
      "<title>vorn run: " + std::to_string(n) + " hosts over " + fmt("%.2f", span) + " s</title>\n";
  rect(out, 0, 0, width, height, "#ffffff");
  out += "\n";

  // Legend: one swatch pair per outcome, then what the two shades mean.
  double lx = kMargin;
  const double ly = kMargin;
  for (const Shades& s : kShades) {
    rect(out, lx, ly, 10, 10, s.connecting);
    rect(out, lx + 10, ly, 10, 10, s.running);
    out += "<text x=\"" + num(lx + 24) + "\" y=\"" + num(ly + 9) + "\">" + s.name + "</text>";
    lx += 24 + static_cast<double>(std::string_view(s.name).size()) * kCharWidth + 16;
  }
  out += "\n<text x=\"" + num(kMargin) + "\" y=\"" + num(ly + 28) +
         "\">light: start to connection (whole bar when never connected); dark: connection to "
         "end; rows: hosts in start order</text>\n";

  // Time axis: grid lines over the rows, tick labels under them.
  const double step = tickStep(span);
  const double axisY = L.rowsTop + rowsHeight;
  out += "<g stroke=\"#e4e4e4\" stroke-width=\"1\">";
  for (double s = 0; s <= span + step / 1000; s += step) {
    const double x = L.plotLeft + s / span * L.plotWidth;
    out += "<line x1=\"" + num(x) + "\" y1=\"" + num(L.rowsTop) + "\" x2=\"" + num(x) + "\" y2=\"" +
           num(axisY + 4) + "\"/>";
  }
  out += "</g>\n<g text-anchor=\"middle\">";
  for (double s = 0; s <= span + step / 1000; s += step) {
    const double x = L.plotLeft + s / span * L.plotWidth;
    out += "<text x=\"" + num(x) + "\" y=\"" + num(axisY + 16) + "\">" + tickLabel(s, step) +
           "</text>";
  }
  out += "</g>\n<text x=\"" + num(L.plotLeft + L.plotWidth / 2) + "\" y=\"" + num(axisY + 30) +
         "\" text-anchor=\"middle\">seconds since the first host started</text>\n";

  if (labels) {
    out += "<g text-anchor=\"end\">";
    for (size_t i = 0; i < n; ++i) {
      out += "<text x=\"" + num(L.plotLeft - 6) + "\" y=\"" +
             num(L.rowsTop + static_cast<double>(i) * rowHeight + rowHeight - 4) + "\">" +
             xmlText(label(rows[i]->address)) + "</text>";
    }
    out += "</g>\n";
  } else {
    out += "<text x=\"" + num(kMargin) + "\" y=\"" + num(L.rowsTop + 10) + "\">" +
           std::to_string(n) + "</text><text x=\"" + num(kMargin) + "\" y=\"" +
           num(L.rowsTop + 22) + "\">hosts</text>\n";
  }

  out += "<g id=\"bars\" data-plot-left=\"" + num(L.plotLeft) + "\" data-plot-width=\"" +
         num(L.plotWidth) + "\" data-rows-top=\"" + num(L.rowsTop) + "\" data-row-height=\"" +
         num(L.rowHeight) + "\" data-bar-height=\"" + num(L.barHeight) + "\" data-span=\"" +
         fmt("%.9f", span) + "\">\n";
  for (size_t i = 0; i < n; ++i) {
    const Record& r = *rows[i];
    const Shades& s = kShades[static_cast<int>(outcomeOf(r))];
    const double y = L.rowsTop + static_cast<double>(i) * rowHeight + (rowHeight - barHeight) / 2;
    const int64_t end = std::max(r.end.nanos, r.start.nanos);
    const bool connected = !r.connect.zero && r.connect.nanos >= r.start.nanos;
    const int64_t mid = connected ? std::min(r.connect.nanos, end) : end;
    // At least a pixel, so that a host refused at once is still seen.
    const double x0 = xOf(r.start.nanos), xm = xOf(mid), x1 = xOf(end);
    out += "<g><title>" + xmlText(r.address) + ": " + xmlText(outcomeText(r)) + ", " +
           fmt("%.3f", seconds(r)) + " s</title>";
    rect(out, x0, y, std::max(xm - x0, end == mid ? 1.0 : 0.0), barHeight, s.connecting);
    if (end > mid) rect(out, xm, y, std::max(x1 - xm, 1.0), barHeight, s.running);
    out += "</g>\n";
  }
  out += "</g>\n</svg>\n";
  return out;
}

}  // namespace vornreport
