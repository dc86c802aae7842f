// The JSON writer: appendJsonString and encodeResults, read back with a strict JSON reader.
//
// Input, byte 0 even: the rest is one text. Its encoding must be one well-formed string literal
// in the escape forms the report promises, and must decode to the text with every byte that is
// not part of a well-formed UTF-8 sequence replaced by U+FFFD.
//
// Byte 0 odd: records. (byte 0 >> 1) % 4 picks a fixed-offset zone; then up to 8 records of
//   id u64, exit code u64, flags u8 (bit 0 success, bits 1..3 start/connect/end time is zero),
//   start, connect and end wall-clock nanoseconds u64 (two's complement, since 1970),
//   address length u8 and bytes, result length u16 and bytes;
// all little-endian. The array must parse back to the same records, member by member.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "vorn/report.hpp"

namespace {

// Counts U+FFFD escapes and checks that every character in the literal is written in the one
// form the report allows: \" \\ \n \r \t; \u with four lower-case digits for the other controls
// below U+0020, '<', '>', '&', U+2028, U+2029 and invalid bytes; everything else raw.
size_t CheckEscapeForms(std::string_view lit) {
  fuzz::check(lit.size() >= 2 && lit.front() == '"' && lit.back() == '"', "not a quoted literal",
              lit);
  std::string_view body = lit.substr(1, lit.size() - 2);
  size_t replacements = 0;
  for (size_t i = 0; i < body.size();) {
    const uint8_t c = static_cast<uint8_t>(body[i]);
    if (c == '\\') {
      fuzz::check(i + 1 < body.size(), "dangling backslash", lit);
      const char e = body[i + 1];
      if (e == '"' || e == '\\' || e == 'n' || e == 'r' || e == 't') {
        i += 2;
        continue;
      }
      fuzz::check(e == 'u' && i + 6 <= body.size(), "escape form not allowed", body.substr(i));
      uint32_t cp = 0;
      for (size_t k = 2; k < 6; ++k) {
        const char h = body[i + k];
        const bool lower = (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f');
        fuzz::check(lower, "\\u escape not in lower-case hexadecimal", body.substr(i, 6));
        cp = cp * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
      }
      const bool required = (cp < 0x20 && cp != '\n' && cp != '\r' && cp != '\t') || cp == '<' ||
                            cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029 || cp == 0xFFFD;
      fuzz::check(required, "character escaped that should be raw", body.substr(i, 6));
      if (cp == 0xFFFD) ++replacements;
      i += 6;
      continue;
    }
    fuzz::check(c >= 0x20 && c != '"' && c != '<' && c != '>' && c != '&',
                "character written raw that must be escaped", body.substr(i, 1));
    const fuzz::Rune r = fuzz::decodeRune(body, i);
    fuzz::check(r.valid, "invalid UTF-8 written raw", body.substr(i));
    fuzz::check(r.cp != 0x2028 && r.cp != 0x2029, "line separator written raw", body.substr(i));
    i += r.width;
  }
  return replacements;
}

size_t InvalidBytes(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const fuzz::Rune r = fuzz::decodeRune(s, i);
    n += r.valid ? 0 : 1;
    i += r.width;
  }
  return n;
}

void CheckString(std::string_view text) {
  std::string out = "prefix";
  vorn::appendJsonString(out, text);
  fuzz::check(out.compare(0, 6, "prefix") == 0, "appendJsonString changed what was there");
  const std::string_view lit = std::string_view(out).substr(6);
  fuzz::check(fuzz::IsValidUtf8(lit), "the encoding is not UTF-8", lit);
  fuzz::check(CheckEscapeForms(lit) == InvalidBytes(text),
              "U+FFFD escapes do not match the invalid bytes", text);
  fuzz::JsonReader reader(lit);
  const std::optional<std::string> decoded = reader.StringDocument();
  fuzz::check(decoded.has_value(), "the encoding does not parse as a JSON string",
              reader.error + ": " + std::string(lit));
  fuzz::check(*decoded == fuzz::ReplaceInvalid(text),
              "the decoded string differs from the text with U+FFFD for invalid bytes", text);
}

std::string ReferenceRfc3339(const vorn::Timestamp& t, int64_t offset) {
  if (t.isZero) return "0001-01-01T00:00:00Z";
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.wall.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  const fuzz::CivilTime c = fuzz::CivilFromSeconds(secs + offset);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute, c.second);
  std::string out = buf;
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    digits.insert(0, 9 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  if (offset == 0) return out + "Z";
  const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", offset < 0 ? '-' : '+',
                static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
  return out + buf;
}

vorn::Timestamp MakeTime(uint64_t wallNs, bool zero) {
  vorn::Timestamp t;
  if (zero) return t;
  t.isZero = false;
  t.wall = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(static_cast<int64_t>(wallNs))));
  return t;
}

void CheckRecords(fuzz::ByteReader& in, uint8_t mode) {
  const fuzz::Zone& zone = fuzz::kZones[(mode >> 1) % 4];
  setenv("TZ", zone.tz, 1);
  tzset();

  std::vector<vorn::result> records;
  while (!in.Empty() && records.size() < 8) {
    vorn::result r;
    r.Id = static_cast<int64_t>(in.U64());
    r.ExitCode = static_cast<int64_t>(in.U64());
    const uint8_t flags = in.U8();
    r.Success = (flags & 1) != 0;
    r.StartTime = MakeTime(in.U64(), (flags & 2) != 0);
    r.ConnectTime = MakeTime(in.U64(), (flags & 4) != 0);
    r.EndTime = MakeTime(in.U64(), (flags & 8) != 0);
    r.Address.assign(in.Bytes(in.U8()));
    r.Result = in.Bytes(in.U16());
    records.push_back(std::move(r));
  }

  const std::string doc = vorn::encodeResults(records);
  fuzz::JsonReader reader(doc);
  const std::optional<fuzz::JsonValue> v = reader.Document();
  fuzz::check(v.has_value(), "encodeResults does not parse as JSON", reader.error + ": " + doc);
  fuzz::check(v->type == fuzz::JsonValue::Type::Array && v->items.size() == records.size(),
              "not an array with one element per record", doc);
  static const char* const kKeys[] = {"id",     "address",    "success",      "exit_code",
                                      "result", "start_time", "connect_time", "end_time"};
  for (size_t k = 0; k < records.size(); ++k) {
    const vorn::result& r = records[k];
    const fuzz::JsonValue& o = v->items[k];
    fuzz::check(o.type == fuzz::JsonValue::Type::Object && o.keys.size() == 8,
                "element is not an object of eight members", doc);
    for (size_t m = 0; m < 8; ++m) {
      fuzz::check(o.keys[m] == kKeys[m], "member name or order", o.keys[m]);
    }
    using T = fuzz::JsonValue::Type;
    const auto& at = [&](size_t m) -> const fuzz::JsonValue& { return o.items[m]; };
    fuzz::check(at(0).type == T::Int && at(0).i == r.Id, "id", doc);
    fuzz::check(at(1).type == T::String && at(1).s == fuzz::ReplaceInvalid(r.Address), "address",
                doc);
    fuzz::check(at(2).type == T::Bool && at(2).b == r.Success, "success", doc);
    fuzz::check(at(3).type == T::Int && at(3).i == r.ExitCode, "exit_code", doc);
    fuzz::check(at(4).type == T::String &&
                    at(4).s == fuzz::ReplaceInvalid(r.Result.str(vorn::Stream::tool)),
                "result", doc);
    const vorn::Timestamp* times[] = {&r.StartTime, &r.ConnectTime, &r.EndTime};
    for (size_t m = 5; m < 8; ++m) {
      const std::string want = ReferenceRfc3339(*times[m - 5], zone.offset);
      fuzz::check(at(m).type == T::String && at(m).s == want, "timestamp", at(m).s + " != " + want);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  const uint8_t mode = in.U8();
  if ((mode & 1) == 0) {
    CheckString(in.rest());
  } else {
    CheckRecords(in, mode);
  }
  return 0;
}
