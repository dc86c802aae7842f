#pragma once
// Option table, parser, help screen and usage errors of the command line.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/expected.hpp"
#include "core/policy.hpp"
#include "vorn/options.hpp"

namespace vorn {

// Where the command line's answers go; the program uses file descriptors 1 and 2.
struct CliStreams {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// What the command line leads to: a run with `opts`, or, when help, the version or a usage
// error has been written instead, the end of the process with `exitStatus`.
struct CommandLine {
  std::optional<Options> opts;
  int exitStatus = vorn::kExitOk;
};

// Parses the arguments (argv without the program path) and answers help, version and usage
// errors on the program's standard output and error.
CommandLine readCommandLine(const std::vector<std::string>& arguments);
// The same with the version text and the streams open to tests.
CommandLine readCommandLine(const std::vector<std::string>& arguments, std::string_view version,
                            const CliStreams& streams);

// A configuration or a run that could not start: its message on the error stream, no help
// screen. Returns the process's exit status.
int failed(std::string_view message);
int failed(std::string_view message, const CliStreams& streams);

// ---- The pieces readCommandLine is made of, open to tests. ----

// In the order of the alternatives of OptionField.
enum class OptionKind { boolean, integer, text, textList };

// The field of `options` an option sets; its type gives the option's kind.
using OptionField = std::variant<bool Options::*, int64_t Options::*, std::string Options::*,
                                 std::vector<std::string> Options::*>;

struct OptionDef {
  std::string name;
  std::string alias;  // one letter, or empty
  OptionField field;
  std::string usage;
  std::string defaultText;  // shown in the help screen instead of the initial value
  bool hidden = false;      // accepted but never listed
  bool showDefault = true;  // false: the help screen shows no default at all

  OptionKind kind() const { return static_cast<OptionKind>(field.index()); }
};

// The program's 23 option definitions, in help-screen order.
std::vector<OptionDef> flags();
// Every accepted option: the table, then help, then version when `version` is non-empty.
std::vector<OptionDef> allOptions(std::string_view version);

// An integer literal: optional sign; decimal, 0x/0X, 0o/0O or leading-0 octal, 0b/0B;
// underscores only between digits or between prefix and digit; signed 64-bit. The error is
// "parse error" or "value out of range".
common::Expected<int64_t> parseIntLiteral(std::string_view text);

enum class ParseOutcome {
  runAction,       // the options are complete; configure and run
  showHelp,        // write the help screen, exit 0
  helpTopicError,  // help with a topic: message on stderr only, exit 1
  showVersion,     // write the version line, exit 0
  usageError,      // message after "Incorrect Usage: " with the help screen, exit 1
};

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::runAction;
  Options opts;         // meaningful for runAction
  std::string message;  // for helpTopicError and usageError
};

// Parses the arguments against allOptions(version); touches no I/O.
ParseResult parseArgs(const std::vector<std::string>& args, std::string_view version);

// The help screen, ending in a newline; the VERSION section and the version option appear
// only when `version` is non-empty.
std::string helpScreen(std::string_view version);
// "vorn version <version>\n".
std::string versionLine(std::string_view version);

}  // namespace vorn
