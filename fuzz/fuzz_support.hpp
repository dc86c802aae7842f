#pragma once
// Helpers shared by the fuzz targets. The references here are written from the definitions
// (Unicode's well-formed UTF-8, RFC 8259, the proleptic Gregorian calendar), not from the code
// under test, so that a target compares two independent readings of the same rule.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Stops the run with a message; libFuzzer saves the input that led here.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "  detail: ");
    for (unsigned char c : detail) {
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        std::fputc(c, stderr);
      } else {
        std::fprintf(stderr, "\\x%02x", c);
      }
    }
    std::fputc('\n', stderr);
  }
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// Reads fixed-width fields from the front of the input; fields past the end read as zero, so
// every input is usable and hand-written seeds stay simple (see fuzz/README.md).
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size)
      : in_(reinterpret_cast<const char*>(data), size) {}
  explicit ByteReader(std::string_view in) : in_(in) {}

  uint8_t U8() {
    if (in_.empty()) return 0;
    const uint8_t v = static_cast<uint8_t>(in_[0]);
    in_.remove_prefix(1);
    return v;
  }
  // Little-endian.
  uint64_t U64() {
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<uint64_t>(U8()) << (8 * k);
    return v;
  }
  uint16_t U16() {
    const uint16_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  std::string_view Bytes(size_t n) {
    n = n < in_.size() ? n : in_.size();
    const std::string_view v = in_.substr(0, n);
    in_.remove_prefix(n);
    return v;
  }
  std::string_view rest() { return Bytes(in_.size()); }
  bool Empty() const { return in_.empty(); }

 private:
  std::string_view in_;
};

// Fixed-offset zones for TZ (POSIX signs are inverted: "-5:30" is five and a half hours east),
// with their offsets east of UTC in seconds. The last has an offset of 30 s: not UTC, yet
// whole minutes of zero.
struct Zone {
  const char* tz;
  int64_t offset;
};
inline constexpr Zone kZones[] = {
    {"UTC0", 0},
    {"<+0530>-5:30", 5 * 3600 + 30 * 60},
    {"<-0345>3:45", -(3 * 3600 + 45 * 60)},
    {"<+00>-0:00:30", 30},
};

// ---- UTF-8 --------------------------------------------------------------------------------

struct Rune {
  uint32_t cp = 0;
  size_t width = 1;
  bool valid = false;
};

// Decodes at s[i]: the lead byte's bit pattern gives the length, the following bytes must be
// continuation bytes, and the assembled value must not be overlong, a surrogate or past
// U+10FFFF. An invalid sequence consumes one byte.
inline Rune decodeRune(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const uint8_t lead = b(0);
  size_t len;
  uint32_t cp;
  uint32_t least;
  if ((lead & 0x80) == 0) return {lead, 1, true};
  if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return {};
  }
  if (s.size() - i < len) return {};
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {};
  return {cp, len, true};
}

inline void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `s` with every byte that is not part of a well-formed sequence replaced by U+FFFD.
inline std::string ReplaceInvalid(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    if (r.valid) {
      out.append(s.substr(i, r.width));
    } else {
      AppendUtf8(out, 0xFFFD);
    }
    i += r.width;
  }
  return out;
}

inline bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    if (!r.valid) return false;
    i += r.width;
  }
  return true;
}

// The Unicode White_Space property.
inline bool IsWhiteSpace(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// `s` without leading and trailing White_Space characters; invalid bytes are kept.
inline std::string_view TrimWhiteSpace(std::string_view s) {
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    if (!r.valid || !IsWhiteSpace(r.cp)) {
      if (begin == s.size()) begin = i;
      end = i + r.width;
    }
    i += r.width;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

// ---- JSON (RFC 8259), strict and without whitespace between tokens --------------------------

struct JsonValue {
  enum class Type { Null, Bool, Int, String, Array, Object } type = Type::Null;
  bool b = false;
  int64_t i = 0;
  std::string s;
  std::vector<JsonValue> items;   // array elements, or the object's member values
  std::vector<std::string> keys;  // object member names, in order (one per item)
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : in_(text) {}

  // The whole text as one value; nothing may follow it.
  std::optional<JsonValue> Document() {
    JsonValue v;
    if (!Value(v, 0) || pos_ != in_.size()) return std::nullopt;
    return v;
  }

  // One string literal, the whole text.
  std::optional<std::string> StringDocument() {
    std::string s;
    if (!String(s) || pos_ != in_.size()) return std::nullopt;
    return s;
  }

  std::string error;

 private:
  bool Bad(const char* why) {
    if (error.empty()) error = std::string(why) + " at offset " + std::to_string(pos_);
    return false;
  }
  bool Literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return Bad("bad literal");
    pos_ += word.size();
    return true;
  }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool Hex4(uint32_t& v) {
    if (in_.size() - pos_ < 4) return Bad("short \\u escape");
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = Hex(in_[pos_++]);
      if (h < 0) return Bad("bad hex digit");
      v = (v << 4) | static_cast<uint32_t>(h);
    }
    return true;
  }

  bool String(std::string& out) {
    if (pos_ >= in_.size() || in_[pos_] != '"') return Bad("expected string");
    ++pos_;
    for (;;) {
      if (pos_ >= in_.size()) return Bad("unterminated string");
      const uint8_t c = static_cast<uint8_t>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Bad("raw control character in string");
      if (c != '\\') {
        const Rune r = decodeRune(in_, pos_);
        if (!r.valid) return Bad("invalid UTF-8 in string");
        out.append(in_.substr(pos_, r.width));
        pos_ += r.width;
        continue;
      }
      ++pos_;
      if (pos_ >= in_.size()) return Bad("unterminated escape");
      const char e = in_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return Bad("lone low surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (in_.substr(pos_, 2) != "\\u") return Bad("lone high surrogate");
            pos_ += 2;
            if (!Hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Bad("high surrogate without low");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return Bad("unknown escape");
      }
    }
  }

  bool Number(int64_t& v) {
    const size_t start = pos_;
    bool negative = false;
    if (pos_ < in_.size() && in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= in_.size() || in_[pos_] < '0' || in_[pos_] > '9') return Bad("expected digit");
    if (in_[pos_] == '0' && pos_ + 1 < in_.size() && in_[pos_ + 1] >= '0' &&
        in_[pos_ + 1] <= '9') {
      return Bad("leading zero");
    }
    // Accumulated negatively so that the most negative value fits.
    int64_t acc = 0;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
      const int d = in_[pos_++] - '0';
      if (acc < (INT64_MIN + d) / 10) return Bad("integer out of range");
      acc = acc * 10 - d;
    }
    if (pos_ < in_.size() && (in_[pos_] == '.' || in_[pos_] == 'e' || in_[pos_] == 'E')) {
      return Bad("only integers are expected");
    }
    if (!negative) {
      if (acc == INT64_MIN) return Bad("integer out of range");
      acc = -acc;
    }
    if (negative && acc == 0 && pos_ - start == 2) return Bad("negative zero");
    v = acc;
    return true;
  }

  bool Value(JsonValue& v, int depth) {
    if (depth > 64) return Bad("nesting too deep");
    if (pos_ >= in_.size()) return Bad("expected value");
    switch (in_[pos_]) {
      case 'n':
        v.type = JsonValue::Type::Null;
        return Literal("null");
      case 't':
        v.type = JsonValue::Type::Bool;
        v.b = true;
        return Literal("true");
      case 'f':
        v.type = JsonValue::Type::Bool;
        v.b = false;
        return Literal("false");
      case '"':
        v.type = JsonValue::Type::String;
        return String(v.s);
      case '[': {
        v.type = JsonValue::Type::Array;
        ++pos_;
        if (pos_ < in_.size() && in_[pos_] == ']') {
          ++pos_;
          return true;
        }
        for (;;) {
          v.items.emplace_back();
          if (!Value(v.items.back(), depth + 1)) return false;
          if (pos_ >= in_.size()) return Bad("unterminated array");
          if (in_[pos_] == ']') {
            ++pos_;
            return true;
          }
          if (in_[pos_] != ',') return Bad("expected , or ]");
          ++pos_;
        }
      }
      case '{': {
        v.type = JsonValue::Type::Object;
        ++pos_;
        if (pos_ < in_.size() && in_[pos_] == '}') {
          ++pos_;
          return true;
        }
        for (;;) {
          std::string key;
          if (!String(key)) return false;
          if (pos_ >= in_.size() || in_[pos_] != ':') return Bad("expected :");
          ++pos_;
          v.keys.push_back(std::move(key));
          v.items.emplace_back();
          if (!Value(v.items.back(), depth + 1)) return false;
          if (pos_ >= in_.size()) return Bad("unterminated object");
          if (in_[pos_] == '}') {
            ++pos_;
            return true;
          }
          if (in_[pos_] != ',') return Bad("expected , or }");
          ++pos_;
        }
      }
      default:
        v.type = JsonValue::Type::Int;
        return Number(v.i);
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
};

// ---- Calendar ----------------------------------------------------------------------------

struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second;
};

// UTC calendar fields of whole seconds since 1970-01-01 (proleptic Gregorian; days are
// counted from 0000-03-01 so that the leap day ends each 4-, 100- and 400-year cycle).
inline CivilTime CivilFromSeconds(int64_t secs) {
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;                                 // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                               // [0, 11]
  CivilTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem / 60 % 60);
  t.second = static_cast<int>(rem % 60);
  return t;
}

}  // namespace fuzz
