#include "report/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "common/utf8.hpp"
#include "report/moment.hpp"
#include "report/outcome.hpp"
#include "report/summary.hpp"

namespace vornreport {
namespace {

struct Shades {
  const char* name;
  const char* connecting;  // start to connection (or to the end, when it never connected)
  const char* running;     // connection to end
};

// Colour-blind-safe pairs; the index is the Outcome. A host never started is drawn hollow: its
// pair is the fill and the outline.
constexpr Shades kShades[] = {
    {"succeeded", "#a6dba0", "#1b7837"},
    {"command failed", "#f4a582", "#b2182b"},
    {"unreachable / login failed", "#fdd49e", "#e66101"},
    {"timed out", "#c2b5e0", "#542788"},
    {"cancelled / other", "#d0d0d0", "#606060"},
    {"never started", "#ffffff", "#000000"},
};
constexpr const char* kDeadlineColour = "#e7298a";

constexpr double kPlotWidth = 900;
constexpr double kMargin = 12;
constexpr double kHeaderHeight = 34;
constexpr double kLegendHeight = 46;
constexpr double kAxisHeight = 34;
constexpr double kCharWidth = 6.6;  // of the 11 px monospace labels
constexpr size_t kMaxLabel = 40;
// Every bar is at least this wide, so that a host that failed in its first millisecond, the one
// to look at first, is no hairline.
constexpr double kMinMark = 4;
// Left of the plot when the rows are too thin for addresses: the failed rows' marks.
constexpr double kGutterWidth = 5;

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

// `text` cut after its last ", " that leaves room for ", ..." within `max` characters.
std::string fitted(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  const size_t cut = text.rfind(", ", max - 5);
  return text.substr(0, cut == std::string::npos ? max - 5 : cut) + ", ...";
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

void hollow(std::string& out, double x, double y, double w, double h) {
  const Shades& s = kShades[static_cast<int>(Outcome::kNeverStarted)];
  out += "<rect x=\"" + num(x + 0.5) + "\" y=\"" + num(y + 0.5) + "\" width=\"" +
         num(std::max(w - 1, 0.0)) + "\" height=\"" + num(std::max(h - 1, 0.0)) + "\" fill=\"" +
         s.connecting + "\" stroke=\"" + s.running + "\" stroke-width=\"1\"/>";
}

// Each run's deadline in whole seconds (vorn's -t), read off the hosts that reached it: one timed
// out before connecting ended exactly at its deadline, one timed out while running at most a
// grace later. Runs where no host reached its deadline have none.
std::map<uint32_t, double> deadlines(const std::vector<Record>& records) {
  std::map<uint32_t, double> shortest;
  for (const Record& r : records) {
    if ((r.exitCode != -3 && r.exitCode != -4) || r.start.zero || r.end.zero) continue;
    const double took = seconds(r);
    auto [it, added] = shortest.try_emplace(r.run, took);
    if (!added) it->second = std::min(it->second, took);
  }
  std::map<uint32_t, double> out;
  for (const auto& [run, took] : shortest) {
    if (const double whole = std::round(took); whole >= 1) out[run] = whole;
  }
  return out;
}

std::string deadlineText(const std::map<uint32_t, double>& byRun) {
  const std::set<double> values = [&] {
    std::set<double> v;
    for (const auto& [run, d] : byRun) v.insert(d);
    return v;
  }();
  if (values.empty()) return "";
  std::string out = values.size() == 1 ? "; deadline " : "; deadlines ";
  bool first = true;
  for (double d : values) {
    out += (first ? "" : ", ") + fmt("%.0f s", d);
    first = false;
  }
  return out;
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
  const std::map<uint32_t, double> deadlineOf = deadlines(records);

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
  L.plotLeft = kMargin + (labels ? static_cast<double>(widest) * kCharWidth + 8 : 48);
  L.plotWidth = kPlotWidth;
  L.rowsTop = kMargin + kHeaderHeight + kLegendHeight;
  L.rowHeight = rowHeight;
  L.barHeight = barHeight;
  L.span = span;
  if (layoutOut != nullptr) *layoutOut = L;
  const double rowsHeight = std::max(static_cast<double>(n) * rowHeight, rowHeight);
  const double width = L.plotLeft + L.plotWidth + kMargin + 20;
  const double height = L.rowsTop + rowsHeight + kAxisHeight + kMargin;
  auto xOf = [&](int64_t t) { return L.plotLeft + secondsBetween(t0, t) / span * L.plotWidth; };
  auto rowTop = [&](size_t i) { return L.rowsTop + static_cast<double>(i) * rowHeight; };

  std::string out;
  out.reserve(200 + n * 200);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" +
         num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
         "\" font-family=\"monospace\" font-size=\"11\">\n";
  out +=
      "<title>vorn run: " + std::to_string(n) + " hosts over " + fmt("%.2f", span) + " s</title>\n";
  rect(out, 0, 0, width, height, "#ffffff");
  out += "\n";

  // Header: when, how many, and how they ended, the failures named by kind.
  const size_t headerChars = static_cast<size_t>((width - 2 * kMargin) / kCharWidth);
  const std::string when = n == 0 ? "" : " of " + formatUtc(t0);
  out +=
      "<text id=\"header\" x=\"" + num(kMargin) + "\" y=\"" + num(kMargin + 10) +
      "\" font-weight=\"bold\">" +
      xmlText(fitted("vorn run" + when + ": " + std::to_string(n) + (n == 1 ? " host" : " hosts") +
                         " over " + fmt("%.2f", span) + " s" + deadlineText(deadlineOf),
                     headerChars)) +
      "</text>\n<text id=\"counts\" x=\"" + num(kMargin) + "\" y=\"" + num(kMargin + 24) + "\">" +
      xmlText(fitted(outcomeCounts(records), headerChars)) + "</text>\n";

  // Legend: one swatch pair per outcome, the deadline, then what the shades mean.
  double lx = kMargin;
  const double ly = kMargin + kHeaderHeight;
  for (size_t k = 0; k < std::size(kShades); ++k) {
    const Shades& s = kShades[k];
    if (static_cast<Outcome>(k) == Outcome::kNeverStarted) {
      hollow(out, lx, ly, 20, 10);
    } else {
      rect(out, lx, ly, 10, 10, s.connecting);
      rect(out, lx + 10, ly, 10, 10, s.running);
    }
    out += "<text x=\"" + num(lx + 24) + "\" y=\"" + num(ly + 9) + "\">" + s.name + "</text>";
    lx += 24 + static_cast<double>(std::string_view(s.name).size()) * kCharWidth + 16;
  }
  rect(out, lx + 9, ly - 1, 2, 12, kDeadlineColour);
  out += "<text x=\"" + num(lx + 24) + "\" y=\"" + num(ly + 9) + "\">deadline</text>";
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

  // The failed rows stand out beside the plot: bold addresses in their outcome's colour, or a
  // mark in that colour when the rows are too thin for addresses.
  if (labels) {
    out += "<g text-anchor=\"end\">";
    for (size_t i = 0; i < n; ++i) {
      const Record& r = *rows[i];
      out += "<text x=\"" + num(L.plotLeft - 6) + "\" y=\"" + num(rowTop(i) + rowHeight - 4) + "\"";
      if (!r.success) {
        out += std::string(" font-weight=\"bold\" fill=\"") +
               kShades[static_cast<int>(outcomeOf(r))].running + "\"";
      }
      out += ">" + xmlText(label(r.address)) + "</text>";
    }
    out += "</g>\n";
  } else {
    out += "<text x=\"" + num(kMargin) + "\" y=\"" + num(L.rowsTop + 10) + "\">" +
           std::to_string(n) + "</text><text x=\"" + num(kMargin) + "\" y=\"" +
           num(L.rowsTop + 22) + "\">hosts</text>\n<g id=\"failed-marks\">";
    for (size_t i = 0; i < n; ++i) {
      if (rows[i]->success) continue;
      rect(out, L.plotLeft - 3 - kGutterWidth, rowTop(i), kGutterWidth, rowHeight,
           kShades[static_cast<int>(outcomeOf(*rows[i]))].running);
    }
    out += "</g>\n";
  }

  out += "<g id=\"bars\" data-plot-left=\"" + num(L.plotLeft) + "\" data-plot-width=\"" +
         num(L.plotWidth) + "\" data-rows-top=\"" + num(L.rowsTop) + "\" data-row-height=\"" +
         num(L.rowHeight) + "\" data-bar-height=\"" + num(L.barHeight) + "\" data-span=\"" +
         fmt("%.9f", span) + "\">\n";
  for (size_t i = 0; i < n; ++i) {
    const Record& r = *rows[i];
    const Outcome outcome = outcomeOf(r);
    const Shades& s = kShades[static_cast<int>(outcome)];
    const double y = rowTop(i) + (rowHeight - barHeight) / 2;
    const int64_t end = std::max(r.end.nanos, r.start.nanos);
    const bool connected = !r.connect.zero && r.connect.nanos >= r.start.nanos;
    const int64_t mid = connected ? std::min(r.connect.nanos, end) : end;
    const double x0 = xOf(r.start.nanos), xm = xOf(mid), x1 = std::max(xOf(end), x0 + kMinMark);
    out += "<g><title>" + xmlText(r.address) + ": " + xmlText(outcomeText(r)) + ", " +
           fmt("%.3f", seconds(r)) + " s</title>";
    if (outcome == Outcome::kNeverStarted && barHeight >= kMinMark) {
      hollow(out, x0, y, kMinMark, barHeight);
    } else if (outcome == Outcome::kNeverStarted) {
      rect(out, x0, y, kMinMark, barHeight, s.running);  // too thin to be hollow
    } else if (end > mid) {
      rect(out, x0, y, xm - x0, barHeight, s.connecting);
      rect(out, xm, y, x1 - xm, barHeight, s.running);
    } else {
      rect(out, x0, y, x1 - x0, barHeight, s.connecting);
    }
    out += "</g>\n";
  }
  out += "</g>\n";

  // Each host's deadline, at its start plus the run's -t: a line down the rows, stepping right
  // as later hosts start. On whole pixels, so that it is sharp.
  std::string path;
  bool drawing = false;
  uint32_t drawingRun = 0;
  for (size_t i = 0; i < n; ++i) {
    const Record& r = *rows[i];
    const auto it = deadlineOf.find(r.run);
    // A host never started had no deadline running; one past the plot's end is not drawn.
    const double x = it == deadlineOf.end() || r.neverStarted
                         ? -1
                         : std::round(xOf(r.start.nanos) + it->second / span * L.plotWidth);
    if (x < 0 || x > L.plotLeft + L.plotWidth + 1) {
      drawing = false;
      continue;
    }
    const bool joined = drawing && drawingRun == r.run;
    path += (joined ? "H" + num(x) : "M" + num(x) + "," + num(rowTop(i))) + "V" +
            num(rowTop(i) + rowHeight);
    drawing = true;
    drawingRun = r.run;
  }
  if (!path.empty()) {
    out += "<path id=\"deadline\" d=\"" + path + "\" fill=\"none\" stroke=\"" + kDeadlineColour +
           "\" stroke-width=\"2\"/>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace vornreport
