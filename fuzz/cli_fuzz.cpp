// The option parser: parseArgs and readCommandLine on arbitrary argument vectors, parseIntLiteral
// against a reference written from the literal grammar, and Quote (the %q of usage errors)
// read back by an unquoting reference.
//
// Input: byte 0 is the mode. Bit 0: the version text is empty (0) or "fuzz" (1). Bit 2 set: the
// rest is a text for Quote; else bit 1 set: the rest is one integer literal; else the rest is
// the argument vector, arguments separated by NUL bytes.
//
// Checks on the argument vector: the outcome and message are consistent with readCommandLine's
// output and exit status; list pieces are trimmed and comma-free; and writing the options back
// as "--name=value" arguments parses to the same options.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/quote.hpp"
#include "fuzz/fuzz_support.hpp"
#include "vorn/cli.hpp"

namespace {

struct RefInt {
  bool ok = false;
  bool outOfRange = false;
  int64_t value = 0;
};

int DigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Optional sign; "0x"/"0X", "0o"/"0O", "0b"/"0B" or a leading "0" (octal) or decimal; an
// underscore only between two digits or between a prefix and a digit; signed 64-bit range.
RefInt ReferenceInt(std::string_view s) {
  RefInt r;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return r;
  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char p = s[1];
    if (p == 'x' || p == 'X') base = 16, prefixed = true;
    if (p == 'o' || p == 'O') base = 8, prefixed = true;
    if (p == 'b' || p == 'B') base = 2, prefixed = true;
    if (!prefixed) base = 8;
  }
  if (prefixed) s.remove_prefix(2);
  // Underscores: split into runs of digits; every run but a prefixed first one is non-empty.
  std::string digits;
  size_t runStart = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '_') {
      const bool empty = i == runStart;
      const bool allowedEmpty = prefixed && runStart == 0 && i < s.size();
      if (empty && !allowedEmpty) return r;
      runStart = i + 1;
      continue;
    }
    if (DigitOf(s[i]) >= base) return r;
    digits.push_back(s[i]);
  }
  if (digits.empty()) return r;
  unsigned __int128 v = 0;
  const unsigned __int128 cap = (static_cast<unsigned __int128>(1) << 64);
  for (char c : digits) {
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(DigitOf(c));
    if (v > cap) v = cap;  // stays out of range from here on
  }
  const unsigned __int128 limit =
      negative ? (static_cast<unsigned __int128>(1) << 63) : (static_cast<unsigned __int128>(1) << 63) - 1;
  r.ok = true;
  if (v > limit) {
    r.outOfRange = true;
    return r;
  }
  r.value = negative ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
  return r;
}

void CheckIntLiteral(std::string_view text) {
  const common::Expected<int64_t> got = vorn::parseIntLiteral(text);
  const RefInt want = ReferenceInt(text);
  if (!want.ok) {
    fuzz::check(!got && got.error() == "parse error", "parseIntLiteral accepted a non-number",
                text);
  } else if (want.outOfRange) {
    fuzz::check(!got && got.error() == "value out of range",
                "parseIntLiteral missed an out-of-range value", text);
  } else {
    fuzz::check(got && *got == want.value, "parseIntLiteral gave the wrong value", text);
  }
}

// Reads a double-quoted literal back: \a \b \f \n \r \t \v \\ \" one character each, \xHH one
// byte, \uHHHH and \UHHHHHHHH a code point in UTF-8; every other byte stands for itself. Also
// checks the forms Quote promises: lower-case hex, \x only for bytes that are not valid UTF-8
// or are ASCII controls, \u only below U+10000, \U only above, raw text valid UTF-8 without
// controls.
std::string Unquote(std::string_view q, std::vector<uint8_t>& xBytes) {
  fuzz::check(q.size() >= 2 && q.front() == '"' && q.back() == '"', "Quote: not quoted", q);
  q = q.substr(1, q.size() - 2);
  std::string out;
  const auto hex = [&](size_t at, size_t n) {
    fuzz::check(at + n <= q.size(), "Quote: short escape", q);
    uint32_t v = 0;
    for (size_t k = 0; k < n; ++k) {
      const char h = q[at + k];
      const bool ok = (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f');
      fuzz::check(ok, "Quote: escape not lower-case hex", q.substr(at));
      v = v * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
    }
    return v;
  };
  for (size_t i = 0; i < q.size();) {
    if (q[i] != '\\') {
      const fuzz::Rune r = fuzz::decodeRune(q, i);
      fuzz::check(r.valid, "Quote: raw text not valid UTF-8", q.substr(i));
      fuzz::check(r.cp >= 0x20 && r.cp != 0x7F && !(r.cp >= 0x80 && r.cp < 0xA0) && r.cp != '"',
                  "Quote: control or quote written raw", q.substr(i));
      out.append(q.substr(i, r.width));
      i += r.width;
      continue;
    }
    fuzz::check(i + 1 < q.size(), "Quote: dangling backslash", q);
    const char e = q[i + 1];
    static constexpr std::string_view kShort = "abfnrtv";
    static constexpr std::string_view kShortValue = "\a\b\f\n\r\t\v";
    if (const size_t k = kShort.find(e); k != std::string_view::npos) {
      out.push_back(kShortValue[k]);
      i += 2;
    } else if (e == '\\' || e == '"') {
      out.push_back(e);
      i += 2;
    } else if (e == 'x') {
      xBytes.push_back(static_cast<uint8_t>(hex(i + 2, 2)));
      out.push_back(static_cast<char>(xBytes.back()));
      i += 4;
    } else if (e == 'u' || e == 'U') {
      const size_t n = e == 'u' ? 4 : 8;
      const uint32_t cp = hex(i + 2, n);
      fuzz::check(cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp >= 0x80,
                  "Quote: escaped code point out of range", q.substr(i));
      fuzz::check((e == 'u') == (cp < 0x10000), "Quote: \\u and \\U used the wrong way round",
                  q.substr(i));
      fuzz::AppendUtf8(out, cp);
      i += 2 + n;
    } else {
      fuzz::fail("Quote: unknown escape", q.substr(i));
    }
  }
  return out;
}

void CheckQuote(std::string_view text) {
  const std::string q = common::quote(text);
  std::vector<uint8_t> xBytes;
  fuzz::check(Unquote(q, xBytes) == text, "Quote does not read back to the text", text);
  // \x stands for bytes that are not valid UTF-8 or for ASCII controls: a valid text needs it
  // only for those controls.
  if (fuzz::IsValidUtf8(text)) {
    for (uint8_t b : xBytes) {
      fuzz::check(b < 0x20 || b == 0x7F, "Quote: \\x for a valid character", q);
    }
  }
}

std::string Dump(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    out += a;
    out += '\0';
  }
  return out;
}

// The options as long-name arguments: every option explicitly, then "--" and the positionals.
std::vector<std::string> Rewrite(const vorn::Options& opts, const std::vector<vorn::OptionDef>& defs) {
  using Text = std::string vorn::Options::*;
  using List = std::vector<std::string> vorn::Options::*;
  std::vector<std::string> out;
  for (const vorn::OptionDef& o : defs) {
    const std::string flag = "--" + o.name + "=";
    switch (o.kind()) {
      case vorn::OptionKind::boolean:
        out.push_back(flag + (opts.*std::get<bool vorn::Options::*>(o.field) ? "true" : "false"));
        break;
      case vorn::OptionKind::integer:
        out.push_back(flag + std::to_string(opts.*std::get<int64_t vorn::Options::*>(o.field)));
        break;
      case vorn::OptionKind::text:
        out.push_back(flag + opts.*std::get<Text>(o.field));
        break;
      case vorn::OptionKind::textList: {
        const std::vector<std::string>& list = opts.*std::get<List>(o.field);
        if (list.empty()) break;
        std::string joined;
        for (size_t i = 0; i < list.size(); ++i) {
          if (i > 0) joined += ',';
          joined += list[i];
        }
        out.push_back(flag + joined);
        break;
      }
    }
  }
  out.push_back("--");
  out.insert(out.end(), opts.args.begin(), opts.args.end());
  return out;
}

const std::string& HelpScreen(std::string_view version) {
  static const std::string withVersion = vorn::helpScreen("fuzz");
  static const std::string without = vorn::helpScreen("");
  return version.empty() ? without : withVersion;
}

void CheckArgs(const std::vector<std::string>& args, std::string_view version) {
  const vorn::ParseResult got = vorn::parseArgs(args, version);
  const vorn::ParseResult again = vorn::parseArgs(args, version);
  fuzz::check(got.outcome == again.outcome && got.message == again.message &&
                  got.opts == again.opts,
              "parseArgs is not deterministic", Dump(args));

  // readCommandLine's visible behaviour follows from the outcome alone.
  std::string out, err;
  const vorn::CliStreams streams{[&](std::string_view t) { out.append(t); },
                                 [&](std::string_view t) { err.append(t); }};
  const vorn::CommandLine line = vorn::readCommandLine(args, version, streams);
  const int status = line.exitStatus;
  const bool acted = line.opts.has_value();
  if (acted) fuzz::check(*line.opts == got.opts, "readCommandLine handed other options", Dump(args));
  switch (got.outcome) {
    case vorn::ParseOutcome::usageError:
      fuzz::check(!got.message.empty(), "usage error without a message", Dump(args));
      fuzz::check(status == 1 && !acted, "usage error did not exit 1", Dump(args));
      fuzz::check(out == "Incorrect Usage: " + got.message + "\n\n" + HelpScreen(version),
                  "usage error output", out);
      fuzz::check(err == got.message + "\n", "usage error message on stderr", err);
      return;
    case vorn::ParseOutcome::helpTopicError:
      fuzz::check(got.message == "No help topic for '" + got.opts.firstArg() + "'",
                  "help topic message", got.message);
      fuzz::check(status == 1 && out.empty() && err == got.message + "\n" && !acted,
                  "help topic output", err);
      break;
    case vorn::ParseOutcome::showHelp:
      fuzz::check(status == 0 && out == HelpScreen(version) && err.empty() && !acted,
                  "help output", out);
      break;
    case vorn::ParseOutcome::showVersion:
      fuzz::check(!version.empty(), "version shown without a version");
      fuzz::check(status == 0 && out == vorn::versionLine(version) && err.empty() && !acted,
                  "version output", out);
      break;
    case vorn::ParseOutcome::runAction:
      fuzz::check(status == 0 && acted && out.empty() && err.empty(), "action not run", Dump(args));
      break;
  }

  // The positionals are a suffix of the arguments.
  const vorn::Options& opts = got.opts;
  fuzz::check(opts.args.size() <= args.size() &&
                  std::equal(opts.args.begin(), opts.args.end(), args.end() - static_cast<std::ptrdiff_t>(opts.args.size())),
              "positionals are not a suffix of the arguments", Dump(args));

  const std::vector<vorn::OptionDef> defs = vorn::allOptions(version);
  for (const vorn::OptionDef& o : defs) {
    if (o.kind() != vorn::OptionKind::textList) continue;
    for (const std::string& piece : opts.*std::get<std::vector<std::string> vorn::Options::*>(o.field)) {
      fuzz::check(piece.find(',') == std::string::npos, "a list piece holds a comma", piece);
      fuzz::check(piece == fuzz::TrimWhiteSpace(piece), "a list piece is not trimmed", piece);
    }
  }

  const std::vector<std::string> rewritten = Rewrite(opts, defs);
  const vorn::ParseResult back = vorn::parseArgs(rewritten, version);
  fuzz::check(back.outcome == got.outcome && back.message == got.message &&
                  back.opts == opts,
              "the options written back as arguments parse differently", Dump(rewritten));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const uint8_t mode = data[0];
  const std::string_view version = (mode & 1) != 0 ? "fuzz" : "";
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((mode & 4) != 0) {
    CheckQuote(rest);
    return 0;
  }
  if ((mode & 2) != 0) {
    CheckIntLiteral(rest);
    return 0;
  }
  std::vector<std::string> args;
  if (!rest.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t nul = rest.find('\0', start);
      args.emplace_back(rest.substr(start, nul == std::string_view::npos ? rest.npos : nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }
  CheckArgs(args, version);
  return 0;
}
