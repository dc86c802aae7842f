/*
 * Locates the defaults file, parses it into optional settings and lays the command line's settings
 * over them. The reader passes the loaded text to the parser, which works line by line and gives
 * each name and value to one function that converts and stores it. The first fault ends the parse
 * and is returned with the file's shown name and the line number, so no partly filled settings
 * come back.
 */
#include "vornx/defaults_file.hpp"

#include <cstdlib>
#include <map>

#include "common/read_file.hpp"
#include "common/utf8.hpp"
#include "vornx/home_path.hpp"
#include "vornx/whole_number.hpp"

namespace vornx {
namespace {

// Sets `value` from `text`; the fault's text when it is no whole number or out of range.
std::optional<std::string> setNumber(std::optional<int64_t>& value, const std::string& name,
                                     std::string_view text, int64_t least, int64_t most,
                                     const std::string& notWhole) {
  // The setting is written only on success, so a fault leaves it as it was.
  auto n = wholeNumber(text, least, most);
  if (n) {
    value = *n;
    return std::nullopt;
  }
  // Any fault other than "not whole" is reported as a range error that quotes the text: 5000 for
  // parallel exceeds 2000 and is named with the allowed range.
  if (n.error() == NumberFault::notWhole) return notWhole;
  return name + " " + std::string(text) + " is out of range (" + rangeText(least, most) + ")";
}

// Case is ignored, so "YES" is true. An unknown word gives an empty optional, which callers must
// keep apart from false.
std::optional<bool> boolean(std::string_view text) {
  const std::string v = common::asciiLower(text);
  if (v == "true" || v == "yes" || v == "1") return true;
  if (v == "false" || v == "no" || v == "0") return false;
  return std::nullopt;
}

// Sets `name` from `value`; the fault's text (after "FILE:LINE: ") when the value is bad.
std::optional<std::string> apply(Settings& s, const std::string& name, std::string_view value,
                                 const std::string& home) {
  if (name == "key") {
    s.key = expandTilde(value, home);
  } else if (name == "hosts") {
    s.hosts = expandTilde(value, home);
  } else if (name == "login") {
    s.login = std::string(value);
  } else if (name == "parallel") {
    return setNumber(s.parallel, name, value, kMinParallel, kMaxParallel,
                     "parallel must be a number from " + rangeText(kMinParallel, kMaxParallel));
  } else if (name == "timeout") {
    return setNumber(s.timeout, name, value, kMinTimeout, kMaxTimeout,
                     "timeout must be a whole number of seconds, at least " +
                         std::to_string(kMinTimeout));
  } else if (name == "kill") {
    // The check below asks whether a value is present, not what it is, so "kill = no" is stored as
    // false and accepted.
    s.kill = boolean(value);
    if (!s.kill) return "kill must be true, false, yes, no, 1 or 0";
  } else {
    return "unknown setting '" + name + "'";
  }
  return std::nullopt;
}

template <typename T>
std::optional<T> either(const std::optional<T>& first, const std::optional<T>& second) {
  // Presence decides, not the value: a false given first wins over a true given second.
  return first ? first : second;
}

}  // namespace

std::optional<DefaultsFile> defaultsFileFor(const char* xdgConfigHome, const char* home) {
  const std::string xdg = xdgConfigHome ? xdgConfigHome : "";
  const std::string homeDir = home ? home : "";
  DefaultsFile file;
  file.home = homeDir;
  // A relative value falls through to the home directory instead of being a fault.
  if (!xdg.empty() && xdg.front() == '/') {
    file.path = xdg + "/vorn/config";
  } else if (!homeDir.empty()) {
    file.path = homeDir + "/.config/vorn/config";
  } else {
    return std::nullopt;
  }
  file.shown = tildePath(file.path, homeDir);
  return file;
}

std::optional<DefaultsFile> defaultsFile(const std::string& home) {
  return defaultsFileFor(std::getenv("XDG_CONFIG_HOME"), home.c_str());
}

common::Expected<Settings> parseDefaults(std::string_view text, const DefaultsFile& file) {
  text = common::withoutByteOrderMark(text);
  Settings settings;
  // Maps each setting name to the line that first gave it, for the message about a repeat.
  std::map<std::string, size_t> firstLine;
  // The number advances on skipped lines too, so blank lines and comments count and messages match
  // the line an editor shows.
  for (size_t number = 1; !text.empty(); ++number) {
    const size_t newline = text.find('\n');
    const std::string_view line = common::trimSpace(text.substr(0, newline));
    // A last line without a line feed consumes all that is left; npos + 1 would wrap to 0 and the
    // loop would never end. Only the view moves, so `line` stays valid.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::string at = file.shown + ":" + std::to_string(number) + ": ";
    // Splits at the first '=', so a value may hold more of them: "key = a=b" gives "a=b".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return common::Error{at + "missing '=' (settings are written key = value)"};
    }
    const std::string name(common::trimSpace(line.substr(0, equals)));
    const std::string_view value = common::trimSpace(line.substr(equals + 1));
    std::optional<std::string> fault;
    if (name.empty()) {
      fault = "missing setting name before '='";
    } else if (value.empty()) {
      fault = "missing value for '" + name + "'";
    } else {
      fault = apply(settings, name, value, file.home);
    }
    if (const auto [it, first] = firstLine.emplace(name, number); !fault && !first) {
      fault = "'" + name + "' is set again (first on line " + std::to_string(it->second) + ")";
    }
    if (fault) return common::Error{at + *fault};
  }
  return settings;
}

common::Expected<Settings> readDefaults(const DefaultsFile& file) {
  auto text = common::readOptionalFile(file.path, kDefaultsFileLimit, "a defaults file");
  if (!text) return common::Error{text.error()};
  // Two levels are checked: the outer one failed on a read error, the inner one is empty when
  // there is no file, which leaves every setting unset.
  if (!*text) return Settings{};
  return parseDefaults(**text, file);
}

Settings mergeSettings(const Settings& fromFile, const Settings& fromCommandLine) {
  // Values are matched to fields by position, so the order must follow the declaration of
  // Settings. The first three share a type, and a swap among them would still compile.
  return {either(fromCommandLine.key, fromFile.key),
          either(fromCommandLine.login, fromFile.login),
          either(fromCommandLine.hosts, fromFile.hosts),
          either(fromCommandLine.parallel, fromFile.parallel),
          either(fromCommandLine.timeout, fromFile.timeout),
          either(fromCommandLine.kill, fromFile.kill)};
}

}  // namespace vornx
