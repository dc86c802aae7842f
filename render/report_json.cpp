#include "render/report_json.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "render/time_format.hpp"

namespace vorn {
namespace {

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

// Output is encoded kJsonSlice bytes at a time, so that `out` can be spilled before one piece's
// escapes (up to six bytes each) pile up.
constexpr size_t kJsonSlice = size_t{64} * 1024;

void appendTimestamp(std::string& out, const Timestamp& t) {
  out.push_back('"');
  out.append(formatRfc3339(t));
  out.push_back('"');
}

// Any text that walks its pieces with forEach and knows its size.
template <typename Text>
void appendPiecewise(std::string& out, const Text& s, const SpillFn& spill) {
  out.push_back('"');
  // The start of a sequence cut by a piece boundary, with what followed it so far.
  std::string cut;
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

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  escapeJson(out, s, false);
  out.push_back('"');
}

void appendJsonString(std::string& out, const ChunkedBytes& s, const SpillFn& spill) {
  appendPiecewise(out, s, spill);
}

void appendJsonString(std::string& out, const ResultText& s, const SpillFn& spill) {
  appendPiecewise(out, s, spill);
}

namespace {
// A walked text as appendPiecewise takes it.
struct WalkedText {
  size_t bytes;
  const PieceWalk& walk;
  size_t size() const { return bytes; }
  template <typename F>
  void forEach(F&& f) const {
    walk(PieceFn(std::forward<F>(f)));
  }
};
}  // namespace

void appendJsonString(std::string& out, size_t size, const PieceWalk& walk, const SpillFn& spill) {
  appendPiecewise(out, WalkedText{size, walk}, spill);
}

void appendResultJson(std::string& out, const result& r, TextMode mode, const SpillFn& spill) {
  appendResultJson(out, r, [&](std::string& o) { appendJsonString(o, ResultText(r, mode), spill); });
}

void appendResultJson(std::string& out, const result& r,
                      const std::function<void(std::string& out)>& appendResult) {
  out.append("{\"id\":");
  out.append(std::to_string(r.Id));
  out.append(",\"address\":");
  appendJsonString(out, r.Address);
  out.append(",\"success\":");
  out.append(r.Success ? "true" : "false");
  out.append(",\"exit_code\":");
  out.append(std::to_string(r.ExitCode));
  out.append(",\"result\":");
  appendResult(out);
  out.append(",\"start_time\":");
  appendTimestamp(out, r.StartTime);
  out.append(",\"connect_time\":");
  appendTimestamp(out, r.ConnectTime);
  out.append(",\"end_time\":");
  appendTimestamp(out, r.EndTime);
  out.push_back('}');
}

std::string encodeResults(const std::vector<result>& results, TextMode mode) {
  std::string out = "[";
  bool first = true;
  for (const result& r : results) {
    if (!first) out.push_back(',');
    first = false;
    appendResultJson(out, r, mode);
  }
  out.push_back(']');
  return out;
}

}  // namespace vorn
