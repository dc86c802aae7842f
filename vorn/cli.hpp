#pragma once
// Option table, parser, help screen and usage errors of the command line.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"

namespace vorn {

// What the parser yields for one command line: the positional arguments and every
// option's value by long name (options not given hold their initial value).
struct Context {
  std::vector<std::string> args;
  std::map<std::string, std::string> strings;
  std::map<std::string, int64_t> ints;
  std::map<std::string, bool> bools;
  std::map<std::string, std::vector<std::string>> lists;

  std::string firstArg() const { return args.empty() ? std::string() : args.front(); }
  std::string String(const std::string& name) const;
  int64_t Int(const std::string& name) const;
  bool Bool(const std::string& name) const;
  std::vector<std::string> StringSlice(const std::string& name) const;
};

// Runs the whole command line (argv without the program path) and returns the process's
// exit status. Help, version and usage errors are written here.
int runCli(const std::vector<std::string>& arguments);

// ---- The pieces runCli is made of, open to tests. ----

enum class optionKind { boolean, integer, text, textList };

struct optionDef {
  std::string name;
  std::string alias;  // one letter, or empty
  optionKind kind = optionKind::boolean;
  std::string usage;
  std::string defaultText;  // shown in the help screen instead of the initial value
  bool hidden = false;      // accepted but never listed
  bool showDefault = true;  // false: the help screen shows no default at all
  bool initialBool = false;
  int64_t initialInt = 0;
  std::string initialText;
  std::vector<std::string> initialList;
};

// The program's 23 option definitions, in help-screen order.
std::vector<optionDef> flags();
// Every accepted option: the table, then help, then version when `version` is non-empty.
std::vector<optionDef> allOptions(std::string_view version);

// An integer literal: optional sign; decimal, 0x/0X, 0o/0O or leading-0 octal, 0b/0B;
// underscores only between digits or between prefix and digit; signed 64-bit. The error is
// "parse error" or "value out of range".
common::Expected<int64_t> parseIntLiteral(std::string_view text);

enum class parseOutcome {
  runAction,       // context is complete; hand it to the action
  showHelp,        // write the help screen, exit 0
  helpTopicError,  // help with a topic: message on stderr only, exit 1
  showVersion,     // write the version line, exit 0
  usageError,      // message after "Incorrect Usage: " with the help screen, exit 1
};

struct parseResult {
  parseOutcome outcome = parseOutcome::runAction;
  Context context;      // meaningful for runAction
  std::string message;  // for helpTopicError and usageError
};

// Parses the arguments against allOptions(version); touches no I/O.
parseResult parseArgs(const std::vector<std::string>& args, std::string_view version);

// The help screen, ending in a newline; the VERSION section and the version option appear
// only when `version` is non-empty.
std::string helpScreen(std::string_view version);
// "vorn version <version>\n".
std::string versionLine(std::string_view version);

// Where runCli writes; the program uses file descriptors 1 and 2.
struct cliStreams {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// Called with the parsed context when neither help, version nor a usage error ended the run.
using cliAction = std::function<common::Status(const Context&)>;

// The program's action: initVorn, then run on the record.
common::Status action(const Context& ctx);

// runCli with its seams open: the version text, the output streams and the action.
int runCli(const std::vector<std::string>& arguments, std::string_view version,
           const cliStreams& streams, const cliAction& act);

}  // namespace vorn
