#include "vorn/report.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include "common/palette.hpp"
#include "common/utf8.hpp"
#include "common/write_all.hpp"
#include "core/policy.hpp"

namespace vorn {
namespace {

using namespace std::string_view_literals;

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::string_view kTimedOut = "timed out."sv;

// Whole seconds (floored, so times before 1970 keep a non-negative fraction) and nanoseconds.
struct SplitTime {
  time_t seconds;
  int64_t nanos;
};

SplitTime split(const Timestamp& t) {
  int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.wall.time_since_epoch()).count();
  int64_t secs = ns / kNanosPerSecond;
  int64_t frac = ns % kNanosPerSecond;
  if (frac < 0) {
    frac += kNanosPerSecond;
    secs -= 1;
  }
  return {static_cast<time_t>(secs), frac};
}

std::tm localTm(time_t secs) {
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) gmtime_r(&secs, &tm);
  return tm;
}

// Errors are dropped; the report carries on regardless.
void writeAll(int fd, std::string_view data) { (void)common::writeAll(fd, data); }

// Bytes a JSON string carries as they are: printable ASCII except the quote, the backslash and
// the HTML-sensitive three.
constexpr bool isPlainJsonByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Escapes `s` into `out` without the quotes and returns how many bytes it consumed: all of them,
// unless `more` says bytes follow `s` and a multi-byte sequence is cut by its end; that sequence
// is left for the caller to complete, so that it is judged exactly as in the whole text.
size_t escapeJson(std::string& out, std::string_view s, bool more) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (run < n && isPlainJsonByte(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == n) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:  // other control bytes and < > &
          common::appendHexEscape(out, 'u', c, 4);
      }
      ++i;
      continue;
    }
    // A lead byte's sequence is judged once all the bytes it announces are there.
    if (more && i + common::utf8Width(c) > n) return i;
    const common::Utf8Rune r = common::decodeUtf8(s, i);
    if (!r.valid) {
      common::appendHexEscape(out, 'u', 0xFFFD, 4);
      ++i;
      continue;
    }
    const size_t len = r.width;
    // U+2028 and U+2029 end lines in JavaScript.
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      common::appendHexEscape(out, 'u', r.rune, 4);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return n;
}

// A JSON report larger than this is written while it is being encoded, kJsonSlice bytes of
// output at a time.
constexpr size_t kSpillSize = 1 << 20;
constexpr size_t kJsonSlice = size_t{64} * 1024;

// Gathers a result line's small pieces into one write; large pieces (chunks of a big output) are
// written as they stand instead of being copied together. A line shorter than kGather goes out in
// one write.
class CoalescingWriter {
 public:
  static constexpr size_t kGather = size_t{64} * 1024;
  explicit CoalescingWriter(int fd) : fd_(fd) {}
  ~CoalescingWriter() { flush(); }
  CoalescingWriter(const CoalescingWriter&) = delete;
  CoalescingWriter& operator=(const CoalescingWriter&) = delete;

  void put(std::string_view piece) {
    if (pending_.size() + piece.size() <= kGather) {
      pending_.append(piece);
      return;
    }
    flush();
    if (piece.size() >= kGather) {
      writeAll(fd_, piece);
    } else {
      pending_.append(piece);
    }
  }

 private:
  void flush() {
    if (pending_.empty()) return;
    writeAll(fd_, pending_);
    pending_.clear();
  }
  int fd_;
  std::string pending_;
};

void appendTimestamp(std::string& out, const Timestamp& t) {
  out.push_back('"');
  out.append(formatRfc3339(t));
  out.push_back('"');
}

}  // namespace

bool admits(::vorn::ResultType filter, bool success) {
  switch (filter) {
    case ::vorn::ResultType::resultSuccess:
      return success;
    case ::vorn::ResultType::resultFailure:
      return !success;
    case ::vorn::ResultType::resultDefault:
      break;
  }
  return true;
}

std::chrono::nanoseconds elapsed(const Timestamp& start, const Timestamp& end) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end.mono - start.mono);
}

std::string formatTook(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  // Whole seconds plus the fraction, so that long durations keep their nanoseconds.
  const int64_t whole = ns / kNanosPerSecond;
  const double seconds =
      static_cast<double>(whole) + static_cast<double>(ns % kNanosPerSecond) / 1e9;
  // printf rounds the exact binary value, halves to even under the default rounding mode.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0fs", seconds);
  return buf;
}

std::string formatDateTime(const Timestamp& t) {
  if (t.isZero) return "0001-01-01 00:00:00";
  const std::tm tm = localTm(split(t).seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string formatRfc3339(const Timestamp& t) {
  if (t.isZero) return "0001-01-01T00:00:00Z";
  const SplitTime st = split(t);
  const std::tm tm = localTm(st.seconds);
  char buf[96];
  int len = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(len));
  if (st.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(st.nanos));
    std::string_view frac(buf);
    while (frac.back() == '0') frac.remove_suffix(1);
    out.append(frac);
  }
  const long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out.push_back('Z');
  } else {
    // Seconds of the offset are dropped, not rounded.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    out.append(buf);
  }
  return out;
}

void writeResultLine(const result& r, const LineOptions& o, const PieceSink& put) {
  const ChunkedBytes& output = r.Result;
  const bool lineBreak = !output.empty() && !o.oneLine;

  std::string successText = r.Success ? "true" : "false";
  enum class Paint { none, whole, lastTimedOut };
  Paint outputPaint = Paint::none;
  if (!o.disableColor) {
    if (r.ExitCode < 0 && !o.quiet) {
      outputPaint =
          r.ExitCode == vorn::VORNTimeoutExitCode ? Paint::lastTimedOut : Paint::whole;
    }
    successText = r.Success ? common::GreenFunc(r.Success) : common::RedFunc(r.Success);
  }

  std::string took = formatTook(elapsed(r.StartTime, r.EndTime));
  if (o.displayDT) took = took + " [" + formatDateTime(r.EndTime) + "]";

  std::string head;
  head.reserve(r.Address.size() + took.size() + successText.size() + 48);
  head.push_back('[');
  head.append(std::to_string(r.Id));
  head.append("] ");
  head.append(took);
  head.append(" [");
  head.append(successText);
  head.push_back(':');
  head.append(std::to_string(r.ExitCode));
  head.append("] ");
  head.append(r.Address);
  head.push_back(' ');
  put(head);

  switch (outputPaint) {
    case Paint::none:
      if (lineBreak) put("\n");
      output.forEach(put);
      break;
    case Paint::whole: {
      // The leading line break is painted with the text.
      put(common::paintStart(common::Red));
      if (lineBreak) put("\n");
      output.forEach(put);
      put(common::paintReset());
      break;
    }
    case Paint::lastTimedOut: {
      // The timeout text always ends the output; captured text may contain it earlier too.
      if (lineBreak) put("\n");
      const size_t pos = output.rfind(kTimedOut);
      if (pos == std::string::npos) {
        output.forEach(put);
        break;
      }
      output.forEach(0, pos, put);
      put(common::RedFunc(kTimedOut));
      output.forEach(pos + kTimedOut.size(), output.size(), put);
      break;
    }
  }
  put("\n");
}

std::string resultLine(const result& r, const LineOptions& o) {
  std::string line;
  line.reserve(r.Result.size() + r.Address.size() + 64);
  writeResultLine(r, o, [&line](std::string_view piece) { line.append(piece); });
  return line;
}

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  escapeJson(out, s, false);
  out.push_back('"');
}

void appendJsonString(std::string& out, const ChunkedBytes& s, const SpillFn& spill) {
  out.push_back('"');
  // The start of a sequence cut by a piece boundary, with what followed it so far.
  std::string cut;
  // Pieces of at most kJsonSlice bytes, so that `out` can be spilled before one piece's escapes
  // (up to six bytes each) pile up.
  size_t seen = 0;
  s.forEach([&](std::string_view whole) {
    for (size_t at = 0; at < whole.size(); at += kJsonSlice) {
      std::string_view c = whole.substr(at, kJsonSlice);
      seen += c.size();
      const bool lastPiece = seen == s.size();
      if (!cut.empty()) {
        // At most four bytes decide a sequence; take them from this piece.
        const size_t take = std::min<size_t>(c.size(), 4);
        const size_t had = cut.size();
        cut.append(c.substr(0, take));
        const bool more = !lastPiece || take < c.size();
        const size_t used = escapeJson(out, cut, more);
        if (used < had) {
          // Still undecided: this piece was too short to settle it.
          cut.erase(0, used);
          continue;
        }
        c.remove_prefix(used - had);
        cut.clear();
      }
      const size_t used = escapeJson(out, c, !lastPiece);
      cut.assign(c.substr(used));
      if (spill) spill(out);
    }
  });
  if (!cut.empty()) escapeJson(out, cut, false);
  out.push_back('"');
}

void appendResultJson(std::string& out, const result& r, const SpillFn& spill) {
  out.append("{\"id\":");
  out.append(std::to_string(r.Id));
  out.append(",\"address\":");
  appendJsonString(out, r.Address);
  out.append(",\"success\":");
  out.append(r.Success ? "true" : "false");
  out.append(",\"exit_code\":");
  out.append(std::to_string(r.ExitCode));
  out.append(",\"result\":");
  appendJsonString(out, r.Result, spill);
  out.append(",\"start_time\":");
  appendTimestamp(out, r.StartTime);
  out.append(",\"connect_time\":");
  appendTimestamp(out, r.ConnectTime);
  out.append(",\"end_time\":");
  appendTimestamp(out, r.EndTime);
  out.push_back('}');
}

std::string encodeResults(const std::vector<result>& results) {
  std::string out = "[";
  bool first = true;
  for (const result& r : results) {
    if (!first) out.push_back(',');
    first = false;
    appendResultJson(out, r);
  }
  out.push_back(']');
  return out;
}

void writeReport(ReportOptions& opts, size_t total, ResultQueue& rc) {
  const int fd = opts.out.get();

  std::vector<result> admitted;
  int64_t nextId = 1;
  for (size_t taken = 0; taken < total; ++taken) {
    std::optional<result> got = rc.pop();
    if (!got) break;  // closed early: nothing more can arrive
    result& r = *got;
    if (!admits(opts.resultType, r.Success)) continue;
    r.Id = nextId++;
    if (opts.line.quiet) r.Result.clear();
    if (opts.json) {
      admitted.push_back(std::move(r));
    } else {
      CoalescingWriter w(fd);
      writeResultLine(r, opts.line, [&w](std::string_view piece) { w.put(piece); });
    }
  }

  if (opts.json) {
    // Encoded record by record and written as it grows, each capture released once encoded:
    // the report never holds a second copy of the outputs. A report that fits in kSpillSize goes
    // out in one write.
    std::string doc = "[";
    const SpillFn spill = [fd](std::string& out) {
      if (out.size() < kSpillSize) return;
      writeAll(fd, out);
      out.clear();
    };
    for (size_t i = 0; i < admitted.size(); ++i) {
      if (i > 0) doc.push_back(',');
      appendResultJson(doc, admitted[i], spill);
      admitted[i].Result.clear();
    }
    doc.append("]\n");
    writeAll(fd, doc);
  }
  // Standard output too: a reader waiting for end of file must see it now.
  opts.out.reset();
}

}  // namespace vorn
