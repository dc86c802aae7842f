#include "report/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "common/utf8.hpp"
#include "report/moment.hpp"
#include "results/outcome.hpp"
#include "results/summary.hpp"

namespace vornreport {

using results::Outcome;
using results::outcomeCounts;
using results::outcomeOf;
using results::outcomeText;
using results::Record;
using results::seconds;
using results::secondsBetween;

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
  if (max < 8) return text.substr(0, max);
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
  const Shades& s = kShades[static_cast<int>(Outcome::neverStarted)];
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

// "; deadline 60 s", or the deadlines of several runs; nothing when none is known.
std::string deadlineText(const std::map<uint32_t, double>& byRun) {
  std::set<double> values;
  for (const auto& [run, d] : byRun) values.insert(d);
  std::string out;
  for (double d : values) out += (out.empty() ? "" : ", ") + fmt("%.0f s", d);
  if (out.empty()) return out;
  return (values.size() == 1 ? "; deadline " : "; deadlines ") + out;
}

// One picture being drawn: its rows in start order, their geometry, and the SVG so far.
class Drawing {
 public:
  Drawing(const std::vector<Record>& records, TimelineLayout& layout)
      : records_(records), layout_(layout) {
    for (const Record& r : records) rows_.push_back(&r);
    std::stable_sort(rows_.begin(), rows_.end(), [](const Record* a, const Record* b) {
      return a->start.nanos < b->start.nanos;
    });
    int64_t t1 = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
      const int64_t start = rows_[i]->start.nanos;
      const int64_t end = std::max(rows_[i]->end.nanos, start);
      if (i == 0 || start < t0_) t0_ = start;
      if (i == 0 || end > t1) t1 = end;
    }
    deadlineOf_ = deadlines(records);

    // Rows shrink as hosts grow, down to one pixel; addresses are written while they fit.
    const size_t n = rows_.size();
    layout_.rowHeight = n <= 60 ? 16 : n <= 300 ? 6 : n <= 1500 ? 2 : 1;
    layout_.barHeight = layout_.rowHeight >= 6 ? layout_.rowHeight - 4 : layout_.rowHeight;
    labels_ = layout_.rowHeight >= 16;
    size_t widest = 0;
    if (labels_) {
      for (const Record* r : rows_) widest = std::max(widest, characters(label(r->address)));
    }
    layout_.plotLeft = kMargin + (labels_ ? static_cast<double>(widest) * kCharWidth + 8 : 48);
    layout_.plotWidth = kPlotWidth;
    layout_.rowsTop = kMargin + kHeaderHeight + kLegendHeight;
    layout_.span = std::max(secondsBetween(t0_, t1), 0.001);
    rowsHeight_ = std::max(static_cast<double>(n) * layout_.rowHeight, layout_.rowHeight);
    width_ = layout_.plotLeft + layout_.plotWidth + kMargin + 20;
  }

  std::string draw() {
    const double height = layout_.rowsTop + rowsHeight_ + kAxisHeight + kMargin;
    out_.reserve(200 + rows_.size() * 200);
    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width_) + "\" height=\"" +
            num(height) + "\" viewBox=\"0 0 " + num(width_) + " " + num(height) +
            "\" font-family=\"monospace\" font-size=\"11\">\n";
    out_ += "<title>vorn run: " + std::to_string(rows_.size()) + " hosts over " +
            fmt("%.2f", layout_.span) + " s</title>\n";
    rect(out_, 0, 0, width_, height, "#ffffff");
    out_ += "\n";
    header();
    legend();
    axis();
    if (labels_) {
      addresses();
    } else {
      failedMarks();
    }
    bars();
    deadlineLine();
    out_ += "</svg>\n";
    return std::move(out_);
  }

 private:
  double xOf(int64_t t) const {
    return layout_.plotLeft + secondsBetween(t0_, t) / layout_.span * layout_.plotWidth;
  }
  double rowTop(size_t i) const {
    return layout_.rowsTop + static_cast<double>(i) * layout_.rowHeight;
  }

  // When, how many, how long, and how they ended, the failures named by kind.
  void header() {
    const size_t n = rows_.size();
    const size_t chars = static_cast<size_t>((width_ - 2 * kMargin) / kCharWidth);
    const std::string when = n == 0 ? "" : " of " + formatUtc(t0_);
    const std::string hosts = std::to_string(n) + (n == 1 ? " host" : " hosts");
    out_ += "<text id=\"header\" x=\"" + num(kMargin) + "\" y=\"" + num(kMargin + 10) +
            "\" font-weight=\"bold\">" +
            xmlText(fitted("vorn run" + when + ": " + hosts + " over " + fmt("%.2f", layout_.span) +
                               " s" + deadlineText(deadlineOf_),
                           chars)) +
            "</text>\n<text id=\"counts\" x=\"" + num(kMargin) + "\" y=\"" + num(kMargin + 24) +
            "\">" + xmlText(fitted(outcomeCounts(records_), chars)) + "</text>\n";
  }

  // One swatch pair per outcome, the deadline, then what the shades mean.
  void legend() {
    double x = kMargin;
    const double y = kMargin + kHeaderHeight;
    for (size_t k = 0; k < std::size(kShades); ++k) {
      const Shades& s = kShades[k];
      if (static_cast<Outcome>(k) == Outcome::neverStarted) {
        hollow(out_, x, y, 20, 10);
      } else {
        rect(out_, x, y, 10, 10, s.connecting);
        rect(out_, x + 10, y, 10, 10, s.running);
      }
      out_ += "<text x=\"" + num(x + 24) + "\" y=\"" + num(y + 9) + "\">" + s.name + "</text>";
      x += 24 + static_cast<double>(std::string_view(s.name).size()) * kCharWidth + 16;
    }
    rect(out_, x + 9, y - 1, 2, 12, kDeadlineColour);
    out_ += "<text x=\"" + num(x + 24) + "\" y=\"" + num(y + 9) + "\">deadline</text>";
    out_ += "\n<text x=\"" + num(kMargin) + "\" y=\"" + num(y + 28) +
            "\">light: start to connection (whole bar when never connected); dark: connection "
            "to end; rows: hosts in start order</text>\n";
  }

  // Grid lines over the rows, tick labels under them.
  void axis() {
    const double step = tickStep(layout_.span);
    const double axisY = layout_.rowsTop + rowsHeight_;
    out_ += "<g stroke=\"#e4e4e4\" stroke-width=\"1\">";
    const int ticks = static_cast<int>(std::floor(layout_.span / step + 0.001));
    for (int k = 0; k <= ticks; ++k) {
      const double x = layout_.plotLeft + k * step / layout_.span * layout_.plotWidth;
      out_ += "<line x1=\"" + num(x) + "\" y1=\"" + num(layout_.rowsTop) + "\" x2=\"" + num(x) +
              "\" y2=\"" + num(axisY + 4) + "\"/>";
    }
    out_ += "</g>\n<g text-anchor=\"middle\">";
    for (int k = 0; k <= ticks; ++k) {
      const double x = layout_.plotLeft + k * step / layout_.span * layout_.plotWidth;
      out_ += "<text x=\"" + num(x) + "\" y=\"" + num(axisY + 16) + "\">" +
              tickLabel(k * step, step) + "</text>";
    }
    out_ += "</g>\n<text x=\"" + num(layout_.plotLeft + layout_.plotWidth / 2) + "\" y=\"" +
            num(axisY + 30) +
            "\" text-anchor=\"middle\">seconds since the first host started</text>\n";
  }

  // The failed rows stand out beside the plot: their addresses bold in their outcome's colour.
  void addresses() {
    out_ += "<g text-anchor=\"end\">";
    for (size_t i = 0; i < rows_.size(); ++i) {
      const Record& r = *rows_[i];
      out_ += "<text x=\"" + num(layout_.plotLeft - 6) + "\" y=\"" +
              num(rowTop(i) + layout_.rowHeight - 4) + "\"";
      if (!r.success) {
        out_ += std::string(" font-weight=\"bold\" fill=\"") +
                kShades[static_cast<int>(outcomeOf(r))].running + "\"";
      }
      out_ += ">" + xmlText(label(r.address)) + "</text>";
    }
    out_ += "</g>\n";
  }

  // Rows too thin for addresses: the count, and a mark in its outcome's colour by a failed row.
  void failedMarks() {
    out_ += "<text x=\"" + num(kMargin) + "\" y=\"" + num(layout_.rowsTop + 10) + "\">" +
            std::to_string(rows_.size()) + "</text><text x=\"" + num(kMargin) + "\" y=\"" +
            num(layout_.rowsTop + 22) + "\">hosts</text>\n<g id=\"failed-marks\">";
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i]->success) continue;
      rect(out_, layout_.plotLeft - 3 - kGutterWidth, rowTop(i), kGutterWidth, layout_.rowHeight,
           kShades[static_cast<int>(outcomeOf(*rows_[i]))].running);
    }
    out_ += "</g>\n";
  }

  void bars() {
    out_ += "<g id=\"bars\" data-plot-left=\"" + num(layout_.plotLeft) + "\" data-plot-width=\"" +
            num(layout_.plotWidth) + "\" data-rows-top=\"" + num(layout_.rowsTop) +
            "\" data-row-height=\"" + num(layout_.rowHeight) + "\" data-bar-height=\"" +
            num(layout_.barHeight) + "\" data-span=\"" + fmt("%.9f", layout_.span) + "\">\n";
    for (size_t i = 0; i < rows_.size(); ++i) {
      const Record& r = *rows_[i];
      const Outcome outcome = outcomeOf(r);
      const Shades& s = kShades[static_cast<int>(outcome)];
      const double y = rowTop(i) + (layout_.rowHeight - layout_.barHeight) / 2,
                   h = layout_.barHeight;
      const int64_t end = std::max(r.end.nanos, r.start.nanos);
      const bool connected = !r.connect.zero && r.connect.nanos >= r.start.nanos;
      const int64_t mid = connected ? std::min(r.connect.nanos, end) : end;
      const double x0 = xOf(r.start.nanos), xm = xOf(mid);
      const double x1 = std::max(xOf(end), x0 + kMinMark);
      out_ += "<g><title>" + xmlText(r.address) + ": " + xmlText(outcomeText(r)) + ", " +
              fmt("%.3f", seconds(r)) + " s</title>";
      if (outcome == Outcome::neverStarted && h >= kMinMark) {
        hollow(out_, x0, y, kMinMark, h);
      } else if (outcome == Outcome::neverStarted) {
        rect(out_, x0, y, kMinMark, h, s.running);  // too thin to be hollow
      } else if (end > mid) {
        rect(out_, x0, y, xm - x0, h, s.connecting);
        rect(out_, xm, y, x1 - xm, h, s.running);
      } else {
        rect(out_, x0, y, x1 - x0, h, s.connecting);
      }
      out_ += "</g>\n";
    }
    out_ += "</g>\n";
  }

  // Each host's deadline, at its start plus the run's -t: a line down the rows, stepping right
  // as later hosts start. On whole pixels, so that it is sharp.
  void deadlineLine() {
    std::string path;
    bool drawing = false;
    uint32_t drawingRun = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
      const Record& r = *rows_[i];
      const auto it = deadlineOf_.find(r.run);
      // A host never started had no deadline running; one past the plot's end is not drawn.
      const double x =
          it == deadlineOf_.end() || r.neverStarted
              ? -1
              : std::round(xOf(r.start.nanos) + it->second / layout_.span * layout_.plotWidth);
      if (x < 0 || x > layout_.plotLeft + layout_.plotWidth + 1) {
        drawing = false;
        continue;
      }
      const bool joined = drawing && drawingRun == r.run;
      path += (joined ? "H" + num(x) : "M" + num(x) + "," + num(rowTop(i))) + "V" +
              num(rowTop(i) + layout_.rowHeight);
      drawing = true;
      drawingRun = r.run;
    }
    if (!path.empty()) {
      out_ += "<path id=\"deadline\" d=\"" + path + "\" fill=\"none\" stroke=\"" + kDeadlineColour +
              "\" stroke-width=\"2\"/>\n";
    }
  }

  const std::vector<Record>& records_;
  TimelineLayout& layout_;
  std::vector<const Record*> rows_;
  int64_t t0_ = 0;
  std::map<uint32_t, double> deadlineOf_;
  bool labels_ = false;
  double rowsHeight_ = 0;
  double width_ = 0;
  std::string out_;
};

}  // namespace

std::string drawTimeline(const std::vector<Record>& records, TimelineLayout* layoutOut) {
  TimelineLayout layout{};
  std::string svg = Drawing(records, layout).draw();
  if (layoutOut != nullptr) *layoutOut = layout;
  return svg;
}

}  // namespace vornreport
