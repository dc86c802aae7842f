#include "report/reader.hpp"

#include <bitset>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "report/moment.hpp"
#include "report/source.hpp"

namespace vornreport {

using results::Moment;
using results::OutputTable;
using results::Record;

namespace {

using json = nlohmann::json;

enum Field { kId, kAddress, kSuccess, kExitCode, kResult, kStart, kConnect, kEnd, kFieldCount };
constexpr const char* kKeys[kFieldCount] = {"id",     "address",    "success",      "exit_code",
                                            "result", "start_time", "connect_time", "end_time"};

std::optional<Field> fieldOf(const std::string& key) {
  for (int f = 0; f < kFieldCount; ++f) {
    if (key == kKeys[f]) return static_cast<Field>(f);
  }
  return std::nullopt;
}

// Long texts (a truncated megabyte of output) would drown the message.
std::string shortened(std::string s, size_t max = 60) {
  if (s.size() > max) s = s.substr(0, max) + "...";
  return s;
}

// The library's message without its tags and line/column (the offset says it better), and with
// the token it quotes ("last read: '...'") cut short.
std::string parserMessage(std::string what) {
  if (auto p = what.find(": "); p != std::string::npos && what.rfind("[json.", 0) == 0) {
    what = what.substr(p + 2);
  }
  const std::string mark = "last read: '";
  if (auto p = what.find(mark); p != std::string::npos) {
    const size_t from = p + mark.size();
    size_t to = what.rfind("'; expected");
    if (to == std::string::npos || to < from) to = what.size() - 1;
    if (to > from && to - from > 40) what.replace(from, to - from, what.substr(from, 37) + "...");
  }
  return shortened(what, 300);
}

// Builds records from the parser's events for one top-level value: an array of records, or one
// record alone (a line of vornx's --json). Each callback returns false to stop the parse with
// `error` set; nothing here throws.
class RecordSax {
 public:
  RecordSax(ByteSource& src, OutputTable& outputs, std::vector<Record>& out, uint32_t run)
      : src_(src), outputs_(outputs), out_(out), run_(run) {}

  std::string error;
  size_t errorOffset = 0;

  bool null() {
    lookahead_ = 0;
    return scalar("null");
  }
  bool boolean(bool v) {
    lookahead_ = 0;
    if (skipping()) return true;
    if (depth_ == 2 && field_ == kSuccess) return assign([&] { rec_.success = v; });
    return scalar("a boolean");
  }
  bool number_integer(json::number_integer_t v) {
    if (skipping()) return true;
    lookahead_ = 1;  // the lexer has read the byte after the number
    if (depth_ == 2 && field_ == kExitCode) return assign([&] { rec_.exitCode = v; });
    if (depth_ == 2 && field_ == kId) return assign([&] { rec_.id = v; });
    return scalar("a number");
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (skipping()) return true;
    if (v > static_cast<json::number_unsigned_t>(INT64_MAX)) {
      lookahead_ = 1;
      if (wholeField()) return outOfRange(std::to_string(v));
      return scalar("a number");
    }
    return number_integer(static_cast<int64_t>(v));
  }
  // Also a whole number too large for 64 bits: the parser hands those over as floating point.
  bool number_float(json::number_float_t v, const std::string& text) {
    lookahead_ = 1;
    if (!wholeField()) return scalar("a number");
    if (text.find_first_of(".eE") == std::string::npos) return outOfRange(text);
    const bool whole = std::isfinite(v) && v == std::floor(v);
    return fail("\"" + std::string(kKeys[*field_]) + "\" is not " +
                (whole ? "written as " : "") + "a whole number: " + shortened(text));
  }
  bool binary(json::binary_t&) { return scalar("binary data"); }
  bool string(std::string& v) {
    lookahead_ = 0;
    if (skipping() || unknownValue()) return true;
    if (depth_ != 2) return scalar("a string");
    switch (*field_) {
      case kAddress:
        return assign([&] { rec_.address = v; });
      case kResult:
        return assign([&] { rec_.output = outputs_.intern(v); });
      case kStart:
      case kConnect:
      case kEnd: {
        auto m = parseMoment(v);
        if (!m)
          return fail("\"" + std::string(kKeys[*field_]) + "\" is not a timestamp: \"" +
                      shortened(v) + "\"");
        Moment& dst = *field_ == kStart     ? rec_.start
                      : *field_ == kConnect ? rec_.connect
                                            : rec_.end;
        return assign([&] { dst = *m; });
      }
      default:
        return scalar("a string");
    }
  }

  bool start_object(std::size_t) {
    lookahead_ = 0;
    if (skipping() || unknownValue()) return enterSkip();
    if (depth_ == 2) return fail(std::string("\"") + kKeys[*field_] + "\" holds an object");
    alone_ = depth_ == 0;
    depth_ = 2;
    rec_ = Record{};
    rec_.run = run_;
    seen_.reset();
    return true;
  }
  bool key(std::string& k) {
    lookahead_ = 0;
    if (skipping()) return true;
    auto f = fieldOf(k);
    if (f && seen_[*f]) return fail("record has \"" + k + "\" twice");
    field_ = f;
    return true;
  }
  bool end_object() {
    lookahead_ = 0;
    if (skipping()) return leaveSkip();
    for (int f = 0; f < kFieldCount; ++f) {
      if (!seen_[f]) return fail(std::string("record has no \"") + kKeys[f] + "\"");
    }
    out_.push_back(std::move(rec_));
    depth_ = alone_ ? 0 : 1;
    return true;
  }
  bool start_array(std::size_t) {
    lookahead_ = 0;
    if (skipping() || unknownValue()) return enterSkip();
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return fail(depth_ == 1 ? "expected a record (an object), found an array"
                            : std::string("\"") + kKeys[*field_] + "\" holds an array");
  }
  bool end_array() {
    lookahead_ = 0;
    if (skipping()) return leaveSkip();
    depth_ = 0;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    error = parserMessage(e.what());
    // `position` counts the bytes read, the offending one included.
    errorOffset = base_ + (position > 0 ? position - 1 : 0);
    return false;
  }

  void setBase(size_t base) { base_ = base; }

 private:
  bool skipping() const { return skip_ > 0; }
  // A value under a key this reader does not know: skipped, as later vorns may add members.
  bool unknownValue() const { return depth_ == 2 && !field_; }
  bool enterSkip() {
    ++skip_;
    return true;
  }
  bool leaveSkip() {
    --skip_;
    return true;
  }

  // The record's member that holds a whole number (of 64 bits), read now.
  bool wholeField() const {
    return !skipping() && depth_ == 2 && (field_ == kId || field_ == kExitCode);
  }
  bool outOfRange(const std::string& text) {
    return fail("\"" + std::string(kKeys[*field_]) + "\" is out of range: " + shortened(text));
  }

  bool scalar(const char* what) {
    if (skipping() || unknownValue()) return true;
    if (depth_ == 0) return fail(std::string("expected an array of vorn's records, found ") + what);
    if (depth_ == 1) return fail(std::string("expected a record (an object), found ") + what);
    return fail(std::string("\"") + kKeys[*field_] + "\" holds " + what);
  }

  template <typename F>
  bool assign(F&& set) {
    if (!field_) return true;
    set();
    seen_.set(*field_);
    return true;
  }

  bool fail(std::string why) {
    error = std::move(why);
    errorOffset = src_.taken() - lookahead_;
    return false;
  }

  ByteSource& src_;
  OutputTable& outputs_;
  std::vector<Record>& out_;
  uint32_t run_;
  size_t base_ = 0;
  size_t lookahead_ = 0;
  int depth_ = 0;       // 0 outside the array, 1 inside it, 2 inside a record
  bool alone_ = false;  // the record is the top-level value, in no array
  int skip_ = 0;        // nesting depth inside a skipped value
  std::optional<Field> field_;
  std::bitset<kFieldCount> seen_;
  Record rec_;
};

bool isSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Reads `what` at `pos`.
bool literal(std::string_view s, size_t& pos, std::string_view what) {
  if (pos > s.size() || s.substr(pos, what.size()) != what) return false;
  pos += what.size();
  return true;
}

// Reads one or more digits at `pos`.
bool digits(std::string_view s, size_t& pos) {
  const size_t from = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  return pos > from;
}

// Whether the input starts like vorn's result lines, "[1] 3s [true:0] web1 ...": the elapsed
// time may carry the end time ("3s [2024-03-09 07:05:02] [true:0]"), and the success text a
// colour.
bool textReport(std::string_view head) {
  size_t p = 0;
  if (!literal(head, p, "[") || !digits(head, p) || !literal(head, p, "] ") || !digits(head, p) ||
      !literal(head, p, "s [")) {
    return false;
  }
  if (size_t year = p; digits(head, year)) {
    const size_t close = head.find("] [", year);
    if (close == std::string_view::npos) return false;
    p = close + 3;
  }
  if (literal(head, p, "\x1b[") && !(digits(head, p) && literal(head, p, "m"))) return false;
  return literal(head, p, "true") || literal(head, p, "false");
}

}  // namespace

common::Expected<Runs> readRuns(int fd, const std::string& name, bool allRuns,
                                OutputTable& outputs) {
  auto failure = [&](size_t offset, const std::string& what) {
    return common::Error{name + ": byte " + std::to_string(offset) + ": " + what};
  };
  auto source = std::make_unique<ByteSource>(fd);  // 64 KiB buffer: not on the stack
  ByteSource& src = *source;
  Runs runs;
  // Each array is a run; so is each uninterrupted sequence of records standing alone.
  bool inRecordLines = false;
  for (;;) {
    while (!src.atEnd() && isSpace(src.peek())) src.take();
    if (src.atEnd()) break;
    const bool firstValue = runs.runsRead == 0;
    const bool recordAlone = src.peek() == '{';
    if (!(recordAlone && inRecordLines)) {
      if (!allRuns) runs.records.clear();
      ++runs.runsRead;
    }
    const size_t base = src.taken();
    RecordSax sax(src, outputs, runs.records, static_cast<uint32_t>(runs.runsRead - 1));
    sax.setBase(base);
    const bool ok = json::sax_parse(ByteIterator(&src), ByteIterator(), &sax,
                                    json::input_format_t::json, /*strict=*/false);
    if (!src.readError().empty()) return failure(src.taken(), "cannot read: " + src.readError());
    if (!ok && firstValue && textReport(src.head())) {
      return common::Error{name + ": vorn's text report, not its JSON report: run vorn with -j"};
    }
    if (!ok) return failure(sax.errorOffset, sax.error.empty() ? "not JSON" : sax.error);
    // vornx numbers the records of a run from 1: a 1 among records standing alone is the first
    // record of the next run appended to the file.
    if (recordAlone && inRecordLines && runs.records.back().id == 1) {
      if (!allRuns) runs.records.erase(runs.records.begin(), runs.records.end() - 1);
      runs.records.back().run = static_cast<uint32_t>(runs.runsRead++);
    }
    inRecordLines = recordAlone;
  }
  if (!src.readError().empty()) return failure(src.taken(), "cannot read: " + src.readError());
  if (runs.runsRead == 0) return failure(src.taken(), "no report: the input is empty");
  runs.runsKept = allRuns ? runs.runsRead : 1;
  return runs;
}

}  // namespace vornreport
