/*
 * Turns the program's arguments into a filled Options record, or into text to print and an exit
 * code. One table of OptionDef entries, each pointing at the Options member it sets, drives both
 * the parser and the help screen. readCommandLine calls parseArgs, which writes to no stream and
 * reports an outcome, then prints what that outcome needs and hands options back only when the
 * program should go on. The overloads that take streams and a version hold the logic; the short
 * ones at the end supply the process's own descriptors and the built-in version text.
 */
#include "vorn/cli.hpp"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "common/quote.hpp"
#include "common/utf8.hpp"
#include "common/write_all.hpp"
#include "core/policy.hpp"
#include "version.hpp"

namespace vorn {

namespace {

constexpr std::string_view kAppName = "vorn";
constexpr std::string_view kAppUsage = "executing ssh in parallel on a number of hosts";
constexpr std::string_view kExampleLocal = "vorn -h hosts -l quenlot \"date -u\"";
constexpr std::string_view kExamplePiped = "cat install.sh|vorn -H \"192.0.2.10:2022 192.0.2.11\"";

// The member pointer in field also fixes the value's type, which the std::get calls below must
// match. defaultText changes only what the help screen shows, not the value an unset option has.
OptionDef option(std::string name, std::string alias, OptionField field, std::string usage,
                 std::string defaultText = "") {
  OptionDef d;
  d.name = std::move(name);
  d.alias = std::move(alias);
  d.field = field;
  d.usage = std::move(usage);
  d.defaultText = std::move(defaultText);
  return d;
}

// The program's own help option: "h" belongs to hosts-file, so help has no alias.
OptionDef helpOption() {
  return option("help", "", &Options::help, "show help", "ovo");
}

OptionDef versionOption() {
  OptionDef d = option("version", "v", &Options::version, "print the version");
  // Without this the help line would end in a default taken from the Options record.
  d.showDefault = false;
  return d;
}

// Pieces of one list value: split at every comma, each piece trimmed, empty pieces kept.
std::vector<std::string> splitListValue(std::string_view value) {
  // "a, b,,c" gives four pieces: a, b, an empty one and c. An empty value gives one empty piece,
  // so the result is never empty.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.emplace_back(common::trimSpace(value.substr(start)));
      return pieces;
    }
    pieces.emplace_back(common::trimSpace(value.substr(start, comma - start)));
    start = comma + 1;
  }
}

// Only these spellings count, so "tRUE" is refused. On failure out keeps its value.
bool parseBoolValue(std::string_view v, bool& out) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") {
    out = true;
    return true;
  }
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") {
    out = false;
    return true;
  }
  return false;
}

// Anything that is no digit gets 99, above every base in use, so the caller's single test d >=
// base rejects it along with digits too large for the base: g is 16 and fails even in hexadecimal.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Names of two or more characters get two dashes and shorter ones get one, as in "--user value, -l
// value". An empty alias is left out.
std::string namesCell(const OptionDef& o) {
  const std::string suffix = o.kind() == OptionKind::boolean ? "" : " value";
  std::string cell;
  for (const std::string* n : {&o.name, &o.alias}) {
    if (n->empty()) continue;
    if (!cell.empty()) cell += ", ";
    cell += n->size() >= 2 ? "--" : "-";
    cell += *n + suffix;
  }
  // The right-hand side is built before it is appended, so a list option named ab reads "--ab
  // value [ --ab value ]".
  if (o.kind() == OptionKind::textList) cell += " [ " + cell + " ]";
  return cell;
}

// The help screen's default: the option's value in a record no command line has touched.
std::string defaultShown(const OptionDef& o) {
  // showDefault comes first, then a written defaultText, and only then the value in the record. An
  // empty result makes description leave out the default part.
  if (!o.showDefault) return std::string();
  if (!o.defaultText.empty()) return o.defaultText;
  // Reading a default-constructed record keeps the help in step with the defaults Options
  // declares.
  static const Options initial;
  switch (o.kind()) {
    case OptionKind::boolean:
      return initial.*std::get<bool Options::*>(o.field) ? "true" : "false";
    case OptionKind::integer:
      return std::to_string(initial.*std::get<int64_t Options::*>(o.field));
    case OptionKind::text: {
      const std::string& text = initial.*std::get<std::string Options::*>(o.field);
      return text.empty() ? std::string() : "\"" + text + "\"";
    }
    case OptionKind::textList: {
      std::string joined;
      for (const std::string& v : initial.*std::get<std::vector<std::string> Options::*>(o.field)) {
        if (v.empty()) continue;
        if (!joined.empty()) joined += ", ";
        joined += "\"" + v + "\"";
      }
      return joined;
    }
  }
  return std::string();
}

std::string trimAsciiSpace(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  // A first non-space byte guarantees a last one, so the length cannot underflow: for "  ab " b is
  // 2, the last is 3 and the length is 2.
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string description(const OptionDef& o) {
  std::string text = o.usage;
  const std::string x = defaultShown(o);
  if (!x.empty()) text += " (default: " + x + ")";
  // Trimming comes after joining because an empty usage would otherwise leave the blank before
  // "(default: " at the front.
  return trimAsciiSpace(text);
}

// Nowhere is left to report a failed write of these.
CliStreams systemStreams() {
  return {[](std::string_view t) { (void)common::writeAll(STDOUT_FILENO, t); },
          [](std::string_view t) { (void)common::writeAll(STDERR_FILENO, t); }};
}

}  // namespace

// The order here is the order of the help screen and of the check for two forms of one option.
// Names and aliases must be unique across the table, help and version included, because parseArgs
// keeps one entry per name and a later one replaces an earlier one.
std::vector<OptionDef> flags() {
  std::vector<OptionDef> f;
  f.push_back(option("hosts-file", "h", &Options::hostsFile, "hosts file (each line host[:port])"));
  f.push_back(option("hosts-string", "H", &Options::hostsString,
                     "additional host entries (host[:port] host[:port])"));
  f.push_back(option("user", "l", &Options::user, "default by current user"));
  f.push_back(option("parallel-number", "p", &Options::parallelNumber,
                     "max number of parallel threads (1-2000)"));
  f.push_back(option("interval", "I", &Options::interval,
                     "sleep interval (secs) for execute the next group(parallel-number)"));
  // The minimum in the text follows the constant. Limits named in usage texts are only text to the
  // parser, which takes every integer that fits int64_t.
  f.push_back(option("timeout", "t", &Options::timeout,
                     "timeout (secs) min: " + std::to_string(vorn::VORNMinTimeout)));
  f.push_back(option("timeout-kill", "k", &Options::timeoutKill, "kill -SIGKILL, if timed out"));
  f.push_back(option("askpass", "A", &Options::askpass, "ask for a password", "use hostKey"));
  f.push_back(
      option("key-file", "K", &Options::keyFile, "use this file to authenticate the connection"));
  f.push_back(option("async", "a", &Options::async, "remote asynchronous execution", "sync"));
  f.push_back(option("result-success", "s", &Options::resultSuccess,
                     "returns hosts with exit_code = 0", "any"));
  f.push_back(option("result-failure", "f", &Options::resultFailure,
                     "returns hosts with exit_code != 0", "any"));
  f.push_back(option("smart-output", "S", &Options::smartOutput,
                     "print stdout if exit_code = 0, else print stderr", "stdout and stderr"));
  f.push_back(
      option("disable-color", "d", &Options::disableColor, "disable the color display for output"));
  f.push_back(option("json", "j", &Options::json, "json format", "pretty"));
  f.push_back(
      option("one-line", "o", &Options::oneLine, "do not output the trailing newline", "newline"));
  f.push_back(option("quiet", "q", &Options::quiet, "quiet (no output)"));
  OptionDef kestrid = option("kestrid", "", &Options::kestrid, "");
  // Hidden keeps the option off the help screen only; parseArgs still accepts it.
  kestrid.hidden = true;
  f.push_back(std::move(kestrid));
  f.push_back(option("interpreter", "i", &Options::interpreter,
                     "support for interpreter type (shell python perl)", "shell"));
  f.push_back(option("params", "", &Options::params, "parameters for script"));
  f.push_back(option("datetime", "", &Options::datetime, "display datetime in the result row"));
  f.push_back(option("group", "g", &Options::group, "specify host group"));
  f.push_back(option("outfile", "O", &Options::outfile,
                     "specify a filepath to save the result, default print to stdout"));
  return f;
}

std::vector<OptionDef> allOptions(std::string_view version) {
  std::vector<OptionDef> options = flags();
  options.push_back(helpOption());
  // With an empty version the option does not exist, so -v is reported as not defined.
  if (!version.empty()) options.push_back(versionOption());
  return options;
}

// Reads an optional sign, an optional base prefix and digits that may be separated by single
// underscores: "0x1F" is 31, "010" is 8 and "1_000" is 1000. Malformed text and a value out of
// range give different errors.
common::Expected<int64_t> parseIntLiteral(std::string_view text) {
  const common::Error parseError{"parse error"};
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return parseError;

  int base = 10;
  // A base prefix counts as a digit for the underscore rule.
  bool afterDigit = false;
  // Three characters are needed so that something follows the prefix. A bare "0x" falls to the
  // octal branch, where x is refused as a digit.
  if (s[0] == '0' && s.size() >= 3 &&
      (s[1] == 'x' || s[1] == 'X' || s[1] == 'o' || s[1] == 'O' || s[1] == 'b' || s[1] == 'B')) {
    base = (s[1] == 'x' || s[1] == 'X') ? 16 : (s[1] == 'o' || s[1] == 'O') ? 8 : 2;
    s.remove_prefix(2);
    afterDigit = true;
  } else if (s[0] == '0') {
    base = 8;  // the leading 0 is itself an octal digit, so "0" is zero
  }

  // Digits are checked completely before the range, so "99999999999999999999x" is not a
  // number rather than a large one.
  uint64_t magnitude = 0;
  bool overflow = false;
  bool sawDigit = false;
  // The negative side reaches one further, to -9223372036854775808, so its magnitude may be 2^63.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (const char c : s) {
    if (c == '_') {
      // An underscore must follow a digit or the prefix: "0x_1" passes, while "_1" and "1__0"
      // fail.
      if (!afterDigit) return parseError;
      afterDigit = false;
      continue;
    }
    const int d = digitValue(c);
    if (d >= base) return parseError;
    afterDigit = true;
    sawDigit = true;
    if (!overflow) {
      // Tests before multiplying, so the arithmetic cannot wrap. With 922337203685477580 read so
      // far, a positive number may end in 7, where the quotient equals it, but not in 8, where the
      // quotient is one less.
      if (magnitude > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
        overflow = true;
      } else {
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      }
    }
  }
  // A trailing underscore, as in "1_", leaves afterDigit false and fails here.
  if (!sawDigit || !afterDigit) return parseError;
  if (overflow) return common::Error{"value out of range"};
  // Negating as unsigned handles a magnitude of 2^63, which has no positive int64_t to negate.
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

// Consumes options up to the first positional argument, stopping at the first error, then checks
// for mixed forms and last chooses the outcome.
ParseResult parseArgs(const std::vector<std::string>& args, std::string_view version) {
  const std::vector<OptionDef> defs = allOptions(version);
  ParseResult result;
  Options& opts = result.opts;

  // The map points into defs, so defs must not change while the map is in use.
  std::map<std::string, const OptionDef*, std::less<>> byName;
  for (const OptionDef& o : defs) {
    byName[o.name] = &o;
    if (!o.alias.empty()) byName[o.alias] = &o;
  }

  std::string error;
  // Names as typed whose value was accepted; the two-forms rule looks at these.
  std::set<std::string, std::less<>> given;
  // Lists whose initial value was already replaced by a value from the command line.
  std::set<const OptionDef*> listsSet;

  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first positional argument, or a lone "-"
    // One dash or two lead to the same lookup, so -user equals --user. Short options cannot be
    // joined: -ab looks for an option named ab.
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    // Refuses forms such as "---x" and "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      error = "bad flag syntax: " + arg;
      break;
    }
    // From here i is the argument after the option, which is where a separate value is taken from.
    ++i;

    bool hasValue = false;
    std::string value;
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
      // Only the first equals sign splits, so --user=a=b has the value a=b. The value is copied
      // before resize cuts it off the name.
      value = name.substr(eq + 1);
      hasValue = true;
      name.resize(eq);
    }

    const auto found = byName.find(name);
    if (found == byName.end()) {
      error = "flag provided but not defined: -" + name;
      break;
    }
    const OptionDef& opt = *found->second;

    if (opt.kind() == OptionKind::boolean) {
      // A bare boolean means true and never takes the next argument: "--help false" leaves false
      // as a positional argument, which then counts as a help topic. Turning one off needs
      // --help=false.
      bool b = true;
      if (hasValue && !parseBoolValue(value, b)) {
        error = "invalid boolean value " + common::quote(value) + " for -" + name + ": parse error";
        break;
      }
      opts.*std::get<bool Options::*>(opt.field) = b;
    } else {
      if (!hasValue) {
        // The next argument is the value even when it starts with a dash.
        if (i == args.size()) {
          error = "flag needs an argument: -" + name;
          break;
        }
        value = args[i++];
      }
      if (opt.kind() == OptionKind::integer) {
        const common::Expected<int64_t> n = parseIntLiteral(value);
        if (!n) {
          error = "invalid value " + common::quote(value) + " for flag -" + name + ": " + n.error();
          break;
        }
        opts.*std::get<int64_t Options::*>(opt.field) = *n;
      } else if (opt.kind() == OptionKind::text) {
        // A repeated option overwrites the earlier value, unlike a list, which grows.
        opts.*std::get<std::string Options::*>(opt.field) = value;
      } else {
        std::vector<std::string>& list =
            opts.*std::get<std::vector<std::string> Options::*>(opt.field);
        // insert reports true only the first time, so the initial list is dropped once and later
        // uses append: a, then b,c, leaves a, b and c.
        if (listsSet.insert(&opt).second) list.clear();
        for (std::string& piece : splitListValue(value)) list.push_back(std::move(piece));
      }
    }
    given.insert(name);
  }

  // Both forms of one option are caught even when a later argument failed to parse, and
  // in table order when several options are affected.
  for (const OptionDef& o : defs) {
    // Repeating one form is allowed, so "-l a -l b" gives b, but "-l a --user b" is an error. This
    // message replaces an earlier parse error.
    if (!o.alias.empty() && given.count(o.alias) != 0 && given.count(o.name) != 0) {
      error = "Cannot use two forms of the same flag: " + o.alias + " " + o.name;
      break;
    }
  }

  if (!error.empty()) {
    result.outcome = ParseOutcome::usageError;
    result.message = std::move(error);
    // The caller gets a fresh record rather than one filled up to the error.
    result.opts = Options();
    return result;
  }

  // The loop left i at the first positional argument, past a dropped "--".
  opts.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());

  // Help is tested before version, so giving both shows the help.
  if (opts.help) {
    // An empty first argument names no topic.
    const std::string topic = opts.firstArg();
    if (topic.empty()) {
      result.outcome = ParseOutcome::showHelp;
    } else {
      result.outcome = ParseOutcome::helpTopicError;
      result.message = "No help topic for '" + topic + "'";
    }
  } else if (!version.empty() && opts.version) {
    result.outcome = ParseOutcome::showVersion;
  } else {
    result.outcome = ParseOutcome::runAction;
  }
  return result;
}

std::string helpScreen(std::string_view version) {
  std::string screen;
  screen += "NAME:\n   ";
  screen += kAppName;
  screen += " - ";
  screen += kAppUsage;
  screen += "\n\nUSAGE:\n";
  screen += "   example: ";
  screen += kExampleLocal;
  screen += "\n   example: ";
  screen += kExamplePiped;
  screen += "\n";
  if (!version.empty()) {
    screen += "\nVERSION:\n   ";
    screen += version;
    screen += "\n";
  }
  screen += "\nGLOBAL OPTIONS:\n";

  // Lines are collected first because the padding depends on the widest cell of all the visible
  // options.
  std::vector<std::pair<std::string, std::string>> lines;
  size_t widest = 0;
  for (const OptionDef& o : allOptions(version)) {
    if (o.hidden) continue;
    std::string cell = "   " + namesCell(o);
    widest = std::max(widest, cell.size());
    lines.emplace_back(std::move(cell), description(o));
  }
  for (auto& [cell, desc] : lines) {
    screen += cell;
    // No cell exceeds widest, so the count is at least 2: with widest at 20, a cell of 8 gets 14
    // spaces.
    screen.append(widest + 2 - cell.size(), ' ');
    screen += desc;
    screen += "\n";
  }
  return screen;
}

std::string versionLine(std::string_view version) {
  std::string line(kAppName);
  line += " version ";
  line += version;
  line += "\n";
  return line;
}

// Options are returned only for runAction; in the other cases the caller gets none and should exit
// with the code beside them. A usage error goes to both streams, with the help screen on out and
// the bare message on err.
CommandLine readCommandLine(const std::vector<std::string>& arguments, std::string_view version,
                            const CliStreams& streams) {
  ParseResult parsed = parseArgs(arguments, version);
  switch (parsed.outcome) {
    case ParseOutcome::usageError:
      streams.out("Incorrect Usage: " + parsed.message + "\n\n" + helpScreen(version));
      streams.err(parsed.message + "\n");
      return {std::nullopt, vorn::kExitUsage};
    case ParseOutcome::helpTopicError:
      streams.err(parsed.message + "\n");
      return {std::nullopt, vorn::kExitUsage};
    case ParseOutcome::showHelp:
      streams.out(helpScreen(version));
      return {std::nullopt, vorn::kExitOk};
    case ParseOutcome::showVersion:
      streams.out(versionLine(version));
      return {std::nullopt, vorn::kExitOk};
    case ParseOutcome::runAction:
      break;
  }
  return {std::move(parsed.opts), vorn::kExitOk};
}

// Returns the exit code so that a caller can report and leave in one statement.
int failed(std::string_view message, const CliStreams& streams) {
  streams.err(std::string(message) + "\n");
  return vorn::kExitUsage;
}

CommandLine readCommandLine(const std::vector<std::string>& arguments) {
  return readCommandLine(arguments, VORN_VERSION_TEXT, systemStreams());
}

int failed(std::string_view message) {
  return failed(message, systemStreams());
}

}  // namespace vorn
