// Command-line front end: option table, syntax, integer literals, help screen, version line,
// usage errors and exit statuses.
#include "vorn/cli.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

using Args = std::vector<std::string>;
using List = std::vector<std::string>;

// A version that is not empty also switches on the version option and the version section of the
// help screen. Its text is spelled out again in the expected help and version lines, so those must
// change with it.
constexpr const char* kVersion = "1.2.3 (abcdef0)";

// clang-format off
const std::string kHelpHead =
    "NAME:\n"
    "   vorn - executing ssh in parallel on a number of hosts\n"
    "\n"
    "USAGE:\n"
    "   example: vorn -h hosts -l quenlot \"date -u\"\n"
    "   example: cat install.sh|vorn -H \"192.0.2.10:2022 192.0.2.11\"\n";

// Kept apart from the head so that the expected screen for an empty version can leave it out.
const std::string kHelpVersionSection =
    "\n"
    "VERSION:\n"
    "   1.2.3 (abcdef0)\n";

// The widest entry sets the column: three blanks and the 51 characters of the --group forms make
// 54, and two blanks of gap put the descriptions at 56. A longer entry would move every row. The
// hidden kestrid option has no row here, though the parser accepts it.
const std::string kHelpOptions =
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --hosts-file value, -h value                         hosts file (each line host[:port])\n"
    "   --hosts-string value, -H value                       additional host entries (host[:port] host[:port])\n"
    "   --user value, -l value                               default by current user\n"
    "   --parallel-number value, -p value                    max number of parallel threads (1-2000) (default: 200)\n"
    "   --interval value, -I value                           sleep interval (secs) for execute the next group(parallel-number) (default: 0)\n"
    "   --timeout value, -t value                            timeout (secs) min: 10 (default: 60)\n"
    "   --timeout-kill, -k                                   kill -SIGKILL, if timed out (default: false)\n"
    "   --askpass, -A                                        ask for a password (default: use hostKey)\n"
    "   --key-file value, -K value                           use this file to authenticate the connection\n"
    "   --async, -a                                          remote asynchronous execution (default: sync)\n"
    "   --result-success, -s                                 returns hosts with exit_code = 0 (default: any)\n"
    "   --result-failure, -f                                 returns hosts with exit_code != 0 (default: any)\n"
    "   --smart-output, -S                                   print stdout if exit_code = 0, else print stderr (default: stdout and stderr)\n"
    "   --disable-color, -d                                  disable the color display for output (default: false)\n"
    "   --json, -j                                           json format (default: pretty)\n"
    "   --one-line, -o                                       do not output the trailing newline (default: newline)\n"
    "   --quiet, -q                                          quiet (no output) (default: false)\n"
    "   --interpreter value, -i value                        support for interpreter type (shell python perl) (default: shell)\n"
    "   --params value [ --params value ]                    parameters for script\n"
    "   --datetime                                           display datetime in the result row (default: false)\n"
    "   --group value, -g value [ --group value, -g value ]  specify host group\n"
    "   --outfile value, -O value                            specify a filepath to save the result, default print to stdout\n"
    "   --help                                               show help (default: ovo)\n";

// The last row of the screen, held separately because it disappears together with the version
// section.
const std::string kHelpVersionOption =
    "   --version, -v                                        print the version\n";
// clang-format on

const std::string kHelp = kHelpHead + kHelpVersionSection + kHelpOptions + kHelpVersionOption;
// An empty version removes two pieces, the section near the top and the row at the end; the rest
// must stay the same byte for byte.
const std::string kHelpNoVersion = kHelpHead + kHelpOptions;

TEST(HelpScreen, ByteForByte) {
  EXPECT_EQ(helpScreen(kVersion), kHelp);
}

TEST(HelpScreen, EmptyVersionHasNoVersionSectionNorOption) {
  EXPECT_EQ(helpScreen(""), kHelpNoVersion);
}

TEST(HelpScreen, DescriptionsStartInColumn56) {
  const std::string screen = helpScreen(kVersion);
  // 16 is the length of the heading with its line feed, so start is the first byte of the first
  // option row.
  const size_t start = screen.find("GLOBAL OPTIONS:\n") + 16;
  size_t lines = 0;
  for (size_t pos = start; pos < screen.size();) {
    // Counts on each row ending in a line feed. Without one on the last row eol would be npos, and
    // eol + 1 would wrap to 0 and send the loop back to the top of the screen.
    const size_t eol = screen.find('\n', pos);
    const std::string line = screen.substr(pos, eol - pos);
    // An ASSERT because the checks below read up to index 56; on a short line substr could throw
    // and the index would run past the text.
    ASSERT_GT(line.size(), 56u) << line;
    // Even the widest entry must leave these two blanks. Together with the next check this fixes
    // the start at 56 exactly, neither earlier nor later.
    EXPECT_EQ(line.substr(54, 2), "  ") << line;
    EXPECT_NE(line[56], ' ') << line;
    ++lines;
    pos = eol + 1;
  }
  EXPECT_EQ(lines, 24u);  // 23 table entries without the hidden one, help, version
}

TEST(VersionLine, Format) {
  EXPECT_EQ(versionLine(kVersion), "vorn version 1.2.3 (abcdef0)\n");
}

// The field of the typed record each long name sets, written out independently of the table.
const std::map<std::string, std::string Options::*> kTextFields = {
    {"hosts-file", &Options::hostsFile},    {"hosts-string", &Options::hostsString},
    {"user", &Options::user},               {"key-file", &Options::keyFile},
    {"interpreter", &Options::interpreter}, {"outfile", &Options::outfile}};
// The tests give integers as int64_t, the type parseIntLiteral yields, so negative values such as
// a timeout of -5 can be expected here as well.
const std::map<std::string, int64_t Options::*> kIntFields = {
    {"parallel-number", &Options::parallelNumber},
    {"interval", &Options::interval},
    {"timeout", &Options::timeout}};
// Includes kestrid, which the help screen does not list, and help and version, which set their
// field in the record besides choosing the outcome.
const std::map<std::string, bool Options::*> kBoolFields = {
    {"timeout-kill", &Options::timeoutKill},
    {"askpass", &Options::askpass},
    {"async", &Options::async},
    {"result-success", &Options::resultSuccess},
    {"result-failure", &Options::resultFailure},
    {"smart-output", &Options::smartOutput},
    {"disable-color", &Options::disableColor},
    {"json", &Options::json},
    {"one-line", &Options::oneLine},
    {"quiet", &Options::quiet},
    {"kestrid", &Options::kestrid},
    {"datetime", &Options::datetime},
    {"help", &Options::help},
    {"version", &Options::version}};
const std::map<std::string, List Options::*> kListFields = {{"params", &Options::params},
                                                            {"group", &Options::group}};

// The record of a command line that gives no option, written out independently of the table.
Options defaults() {
  // Assigns each mapped field itself instead of trusting the initial values of Options, so a wrong
  // initial value there shows up as a difference.
  Options o;
  for (const auto& [name, field] : kTextFields) o.*field = "";
  // The defaults that are not blank must follow the loop for their kind, which would otherwise
  // wipe them out again.
  o.interpreter = "shell";
  for (const auto& [name, field] : kIntFields) o.*field = 0;
  o.parallelNumber = 200;
  o.timeout = 60;
  for (const auto& [name, field] : kBoolFields) o.*field = false;
  for (const auto& [name, field] : kListFields) o.*field = {};
  o.args = {};
  return o;
}

// Every field by long name, for failure messages.
std::string describe(const Options& o) {
  // Maps iterate in key order, so the two dumps of a failure message list the same fields in the
  // same order and can be compared row by row.
  std::string out = "args:";
  for (const std::string& a : o.args) out += " [" + a + "]";
  for (const auto& [name, field] : kTextFields) out += "\n" + name + "=" + o.*field;
  for (const auto& [name, field] : kIntFields) out += "\n" + name + "=" + std::to_string(o.*field);
  for (const auto& [name, field] : kBoolFields) out += "\n" + name + "=" + (o.*field ? "1" : "0");
  for (const auto& [name, field] : kListFields) {
    out += "\n" + name + "=";
    // Brackets make empty pieces visible: "a,,b" prints as [a][][b], which differs from the [a][b]
    // of a list that lost its middle piece.
    for (const std::string& v : o.*field) out += "[" + v + "]";
  }
  return out;
}

// Each option of the table, under its long name and under its alias, sets its own field and
// no other, with a value of its kind; help and version end in their own outcomes.
TEST(OptionTable, EveryNameSetsItsOwnField) {
  const std::vector<OptionDef> table = allOptions(kVersion);
  // 25 entries are 6 texts, 3 integers, 14 booleans and 2 lists. An empty version drops the
  // version entry and leaves 24. A new option needs its place in one of the maps above, or the sum
  // below no longer agrees.
  EXPECT_EQ(table.size(), 25u);
  EXPECT_EQ(allOptions("").size(), 24u);
  EXPECT_EQ(table.size(),
            kTextFields.size() + kIntFields.size() + kBoolFields.size() + kListFields.size());
  for (const OptionDef& o : table) {
    for (const std::string& name : {o.name, o.alias}) {
      // Options such as params, datetime and help have no alias, and an empty name would turn the
      // argument into a lone dash, which is a positional argument.
      if (name.empty()) continue;
      SCOPED_TRACE(o.name + " as " + name);
      Options want = defaults();
      // One dash is enough for long names too, so the same spelling serves both rounds.
      Args argv = {"-" + name};
      // The maps are keyed by long name, so the lookup uses o.name even while the alias is being
      // tried.
      if (const auto b = kBoolFields.find(o.name); b != kBoolFields.end()) {
        EXPECT_EQ(o.kind(), OptionKind::boolean);
        want.*b->second = true;
      } else if (const auto i = kIntFields.find(o.name); i != kIntFields.end()) {
        EXPECT_EQ(o.kind(), OptionKind::integer);
        // 7 differs from the defaults 200, 0 and 60, so an option that stored nothing would be
        // noticed. The hexadecimal spelling shows that the value went through the integer literal
        // rules.
        argv.push_back("0x7");
        want.*i->second = 7;
      } else if (const auto t = kTextFields.find(o.name); t != kTextFields.end()) {
        EXPECT_EQ(o.kind(), OptionKind::text);
        argv.push_back("x");
        want.*t->second = "x";
      } else if (const auto l = kListFields.find(o.name); l != kListFields.end()) {
        EXPECT_EQ(o.kind(), OptionKind::textList);
        // The comma and the blank make this one argument two entries, which tells a list option
        // from a plain text option.
        argv.push_back("x, y");
        want.*l->second = {"x", "y"};
      } else {
        ADD_FAILURE() << "an option the record does not know";
        // Without a known field there is nothing to expect, so the failure is recorded and the
        // loop moves on to the next name.
        continue;
      }
      const ParseResult r = parseArgs(argv, kVersion);
      // Help and version do not lead to a run, yet the record is still compared in full below:
      // parseArgs must fill it for these outcomes as well.
      const ParseOutcome outcome = o.name == "help"      ? ParseOutcome::showHelp
                                   : o.name == "version" ? ParseOutcome::showVersion
                                                         : ParseOutcome::runAction;
      ASSERT_EQ(r.outcome, outcome) << r.message;
      EXPECT_TRUE(r.opts == want) << describe(r.opts) << "\n-- want --\n" << describe(want);
    }
  }
}

// What a case expects to differ from the defaults, keyed by long option name. Members a case
// leaves out stay empty and change nothing.
struct Overrides {
  std::map<std::string, std::string> strings = {};
  std::map<std::string, int64_t> ints = {};
  std::map<std::string, bool> bools = {};
  std::map<std::string, List> lists = {};
};

void expectOptions(const Options& got, const List& args, const Overrides& o) {
  // Starting from the defaults makes each case check the untouched fields as well, so an option
  // that also altered a neighbour would fail.
  Options want = defaults();
  want.args = args;
  // at() throws on a name the map does not have, so a misspelt key in a case fails the test
  // instead of being passed over. The same holds for the three loops below.
  for (const auto& [k, v] : o.strings) want.*kTextFields.at(k) = v;
  for (const auto& [k, v] : o.ints) want.*kIntFields.at(k) = v;
  for (const auto& [k, v] : o.bools) want.*kBoolFields.at(k) = v;
  for (const auto& [k, v] : o.lists) want.*kListFields.at(k) = v;
  EXPECT_TRUE(got == want) << describe(got) << "\n-- want --\n" << describe(want);
}

TEST(ParseArgs, AcceptedCommandLines) {
  struct Case {
    // Holds the arguments without the program name: the first element is already the first option
    // or positional argument.
    Args argv;
    // Begins at the first positional argument and takes all that follows unchanged, so options
    // after it land here: "uptime", "-kq" is two plain words, not an unknown option.
    List args;  // positional arguments
    Overrides set;
  };
  // An empty set of overrides can mean that a value was given but equals the default, as with
  // "-l=" or "-k" followed by "-k=false". A list argument yields one piece more than it has
  // commas: "" gives one empty entry, "," gives two, and " a , b\t,\n" gives "a", "b" and "".
  // Trimming covers the no-break space and the ideographic space too; that literal is split in two
  // because the "a" would otherwise be read as part of the hex escape before it.
  const std::vector<Case> cases = {
      {{}, {}, {}},
      // -h is the hosts file, not help
      {{"-h", "hosts", "uptime"}, {"uptime"}, {.strings = {{"hosts-file", "hosts"}}}},
      // one or two dashes, long name or alias
      {{"--h", "hosts"}, {}, {.strings = {{"hosts-file", "hosts"}}}},
      {{"-hosts-file", "hosts"}, {}, {.strings = {{"hosts-file", "hosts"}}}},
      {{"--hosts-file", "hosts"}, {}, {.strings = {{"hosts-file", "hosts"}}}},
      {{"--hosts-file=hosts"}, {}, {.strings = {{"hosts-file", "hosts"}}}},
      {{"-h=hosts"}, {}, {.strings = {{"hosts-file", "hosts"}}}},
      {{"--timeout=30"}, {}, {.ints = {{"timeout", 30}}}},
      {{"--timeout", "30"}, {}, {.ints = {{"timeout", 30}}}},
      {{"-t", "30"}, {}, {.ints = {{"timeout", 30}}}},
      {{"-timeout=0x1e"}, {}, {.ints = {{"timeout", 30}}}},
      {{"-t", "010"}, {}, {.ints = {{"timeout", 8}}}},
      // the next argument is the value even when it starts with a dash
      {{"-t", "-5"}, {}, {.ints = {{"timeout", -5}}}},
      {{"-l", "-q"}, {}, {.strings = {{"user", "-q"}}}},
      {{"-l", "--", "x"}, {"x"}, {.strings = {{"user", "--"}}}},
      // everything after "=" is the value, further "=" included
      {{"-l=a=b"}, {}, {.strings = {{"user", "a=b"}}}},
      // empty values for texts
      {{"-l="}, {}, {}},
      {{"-l", ""}, {}, {}},
      {{"-i", ""}, {}, {.strings = {{"interpreter", ""}}}},
      // parsing stops at the first positional argument
      {{"-H", "host1", "uptime", "-q"}, {"uptime", "-q"}, {.strings = {{"hosts-string", "host1"}}}},
      {{"uptime", "-H", "x"}, {"uptime", "-H", "x"}, {}},
      {{"uptime", "-kq"}, {"uptime", "-kq"}, {}},
      {{"help"}, {"help"}, {}},
      // "--" ends the options and is dropped; a lone "-" is positional
      {{"-H", "host1", "--", "-x"}, {"-x"}, {.strings = {{"hosts-string", "host1"}}}},
      {{"--", "--", "x"}, {"--", "x"}, {}},
      {{"--"}, {}, {}},
      {{"-"}, {"-"}, {}},
      {{"-q", "-", "-k"}, {"-", "-k"}, {.bools = {{"quiet", true}}}},
      {{""}, {""}, {}},
      // repeated options: last value, last setting
      {{"-p", "5", "-p", "7"}, {}, {.ints = {{"parallel-number", 7}}}},
      {{"--parallel-number", "5", "--parallel-number=7"}, {}, {.ints = {{"parallel-number", 7}}}},
      {{"-l", "a", "-l", "b"}, {}, {.strings = {{"user", "b"}}}},
      {{"-k", "-k=false"}, {}, {}},
      {{"-k=false", "-k"}, {}, {.bools = {{"timeout-kill", true}}}},
      {{"-q", "-q"}, {}, {.bools = {{"quiet", true}}}},
      // a boolean never takes the next argument
      {{"-k", "false"}, {"false"}, {.bools = {{"timeout-kill", true}}}},
      // every boolean under its alias and long name
      {{"-k", "-A", "-a", "-s", "-f", "-S", "-d", "-j", "-o", "-q"},
       {},
       {.bools = {{"timeout-kill", true},
                  {"askpass", true},
                  {"async", true},
                  {"result-success", true},
                  {"result-failure", true},
                  {"smart-output", true},
                  {"disable-color", true},
                  {"json", true},
                  {"one-line", true},
                  {"quiet", true}}}},
      {{"--timeout-kill", "--askpass", "--async", "--result-success", "--result-failure",
        "--smart-output", "--disable-color", "--json", "--one-line", "--quiet", "--kestrid",
        "--datetime"},
       {},
       {.bools = {{"timeout-kill", true},
                  {"askpass", true},
                  {"async", true},
                  {"result-success", true},
                  {"result-failure", true},
                  {"smart-output", true},
                  {"disable-color", true},
                  {"json", true},
                  {"one-line", true},
                  {"quiet", true},
                  {"kestrid", true},
                  {"datetime", true}}}},
      // the hidden option is accepted
      {{"-kestrid", "ls"}, {"ls"}, {.bools = {{"kestrid", true}}}},
      // every text and integer under its alias
      {{"-h", "f", "-H", "a b", "-l", "u", "-p", "3", "-I", "2", "-t", "20", "-K", "k", "-i",
        "perl", "-O", "out"},
       {},
       {.strings = {{"hosts-file", "f"},
                    {"hosts-string", "a b"},
                    {"user", "u"},
                    {"key-file", "k"},
                    {"interpreter", "perl"},
                    {"outfile", "out"}},
        .ints = {{"parallel-number", 3}, {"interval", 2}, {"timeout", 20}}}},
      // lists: split at commas, pieces trimmed, empty pieces kept, occurrences accumulated
      {{"-g", "a,b", "-g", "c"}, {}, {.lists = {{"group", {"a", "b", "c"}}}}},
      {{"-g", "web, db"}, {}, {.lists = {{"group", {"web", "db"}}}}},
      {{"-g", "a,,b"}, {}, {.lists = {{"group", {"a", "", "b"}}}}},
      {{"-g", ""}, {}, {.lists = {{"group", {""}}}}},
      {{"-g", ","}, {}, {.lists = {{"group", {"", ""}}}}},
      {{"-g", " a , b\t,\n"}, {}, {.lists = {{"group", {"a", "b", ""}}}}},
      {{"-g=a,b"}, {}, {.lists = {{"group", {"a", "b"}}}}},
      {{"--group", "a", "--group=b"}, {}, {.lists = {{"group", {"a", "b"}}}}},
      {{"-g",
        "\xc2\xa0"
        "a\xe3\x80\x80"},
       {},
       {.lists = {{"group", {"a"}}}}},
      {{"-g", "a b"}, {}, {.lists = {{"group", {"a b"}}}}},
      {{"--params", "x, y"}, {}, {.lists = {{"params", {"x", "y"}}}}},
      {{"-params", "x", "--params", " two words "},
       {},
       {.lists = {{"params", {"x", "two words"}}}}},
      // help switched off explicitly is no help request
      {{"--help=false", "uptime"}, {"uptime"}, {}},
      {{"--version=0", "uptime"}, {"uptime"}, {}},
  };
  for (const Case& c : cases) {
    // Brackets keep empty arguments and inner blanks visible in the trace of a failing case.
    std::string label;
    for (const std::string& a : c.argv) label += "[" + a + "]";
    SCOPED_TRACE(label);
    const ParseResult r = parseArgs(c.argv, kVersion);
    // Stops the test when the line was refused, since comparing the record would then bury the
    // real reason, which the message gives.
    ASSERT_EQ(r.outcome, ParseOutcome::runAction) << r.message;
    expectOptions(r.opts, c.args, c.set);
  }
}

TEST(ParseArgs, BooleanValues) {
  struct Case {
    const char* value;
    bool want;
  };
  // Besides 1, 0 and the single letters, just three spellings of each word are listed: all lower,
  // all upper and a leading capital. Others, such as "yes" in the usage errors below, are refused.
  const std::vector<Case> cases = {
      {"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Start from the opposite setting so that the value itself decides.
    const std::string opposite = c.want ? "false" : "true";
    // The later setting replaces the earlier one, so "-q=true" followed by "-q=f" must end in
    // false. With "-q=f" alone the default false would hide a value that was ignored.
    ParseResult r = parseArgs({"-q=" + opposite, std::string("-q=") + c.value}, kVersion);
    ASSERT_EQ(r.outcome, ParseOutcome::runAction) << r.message;
    EXPECT_EQ(r.opts.quiet, c.want);
    // The same through a long name with two dashes, to show that the accepted spellings do not
    // depend on the form of the option.
    r = parseArgs({"--json=" + opposite, std::string("--json=") + c.value}, kVersion);
    ASSERT_EQ(r.outcome, ParseOutcome::runAction) << r.message;
    EXPECT_EQ(r.opts.json, c.want);
  }
}

TEST(ParseArgs, UsageErrors) {
  struct Case {
    Args argv;
    // Names are reported with a single dash however they were typed, so "--bogus=1" gives
    // "-bogus". Syntax errors quote the whole argument instead, as in "---timeout=5". Refused
    // values are quoted with escapes: a tab appears as \t and a byte of value 1 as \x01.
    std::string message;
    // Cases that set this to an empty string check that -v and --version are then unknown options
    // like any other.
    std::string version = kVersion;
  };
  // Short options cannot be bundled: "-kq" is looked up as one name. Parsing stops at the first
  // error, but if both forms of an option were accepted before it, the two forms are reported
  // instead: "-h a --hosts-file b --bogus" names h and hosts-file, while "-h a --bogus
  // --hosts-file b" names bogus. A form whose value failed was not accepted, so "-t 5 --timeout x"
  // reports the bad value.
  const std::vector<Case> cases = {
      {{"-kq", "-H", "host1", "uptime"}, "flag provided but not defined: -kq"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-Q"}, "flag provided but not defined: -Q"},
      {{"--Help"}, "flag provided but not defined: -Help"},
      {{"-v"}, "flag provided but not defined: -v", ""},
      {{"--version", "uptime"}, "flag provided but not defined: -version", ""},
      // parsing stops at the first error, so later help is not seen
      {{"--bogus", "--help"}, "flag provided but not defined: -bogus"},
      {{"-t"}, "flag needs an argument: -t"},
      {{"--timeout"}, "flag needs an argument: -timeout"},
      {{"-q", "-H"}, "flag needs an argument: -H"},
      {{"--group"}, "flag needs an argument: -group"},
      {{"-t", "ten"}, "invalid value \"ten\" for flag -t: parse error"},
      {{"--timeout=ten"}, "invalid value \"ten\" for flag -timeout: parse error"},
      {{"-t="}, "invalid value \"\" for flag -t: parse error"},
      {{"-p", ""}, "invalid value \"\" for flag -p: parse error"},
      {{"-t=1=2"}, "invalid value \"1=2\" for flag -t: parse error"},
      {{"-I", "\t"}, "invalid value \"\\t\" for flag -I: parse error"},
      {{"-t", "\"1\""}, "invalid value \"\\\"1\\\"\" for flag -t: parse error"},
      {{"--interval", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -interval: value out of range"},
      {{"-p", "-0x8000000000000001"},
       "invalid value \"-0x8000000000000001\" for flag -p: value out of range"},
      {{"-k=yes"}, "invalid boolean value \"yes\" for -k: parse error"},
      {{"--json="}, "invalid boolean value \"\" for -json: parse error"},
      {{"--help=maybe"}, "invalid boolean value \"maybe\" for -help: parse error"},
      {{"-q=\x01"}, "invalid boolean value \"\\x01\" for -q: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"---"}, "bad flag syntax: ---"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-="}, "bad flag syntax: -="},
      {{"-q", "---timeout=5"}, "bad flag syntax: ---timeout=5"},
      // two forms of one option: alias first, whatever the order on the command line
      {{"-h", "a", "--hosts-file", "b"}, "Cannot use two forms of the same flag: h hosts-file"},
      {{"--hosts-file", "a", "-h", "b"}, "Cannot use two forms of the same flag: h hosts-file"},
      {{"-hosts-file=a", "--h=b"}, "Cannot use two forms of the same flag: h hosts-file"},
      {{"-g", "a", "--group", "b"}, "Cannot use two forms of the same flag: g group"},
      {{"-q", "--quiet"}, "Cannot use two forms of the same flag: q quiet"},
      {{"-v", "--version"}, "Cannot use two forms of the same flag: v version"},
      // several options in both forms: the first in table order is named
      {{"-t", "1", "--timeout", "2", "-h", "a", "--hosts-file", "b"},
       "Cannot use two forms of the same flag: h hosts-file"},
      // both forms seen before a later error: the two forms are reported
      {{"-h", "a", "--hosts-file", "b", "--bogus"},
       "Cannot use two forms of the same flag: h hosts-file"},
      // the second form was never reached
      {{"-h", "a", "--bogus", "--hosts-file", "b"}, "flag provided but not defined: -bogus"},
      // a value that failed does not count as given
      {{"-t", "5", "--timeout", "x"}, "invalid value \"x\" for flag -timeout: parse error"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.argv) label += "[" + a + "]";
    SCOPED_TRACE(label);
    // The version decides which options exist, so it has to be passed for each case and not fixed
    // for the whole test.
    const ParseResult r = parseArgs(c.argv, c.version);
    EXPECT_EQ(r.outcome, ParseOutcome::usageError);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(ParseArgs, HelpAndVersionPrecedence) {
  struct Case {
    Args argv;
    ParseOutcome outcome;
    // Set for a help topic error and empty for the other outcomes in this table.
    std::string message;
  };
  // Help is looked at first, and a first positional argument that is not empty turns it into a
  // topic error. Version ignores positional arguments, so "-v uptime" still shows the version, but
  // "-v --help uptime" is a topic error because help comes before it. An option after the first
  // positional argument is plain text, which makes "uptime --help" an ordinary run.
  const std::vector<Case> cases = {
      {{"--help"}, ParseOutcome::showHelp, ""},
      {{"-help"}, ParseOutcome::showHelp, ""},
      {{"--help=true"}, ParseOutcome::showHelp, ""},
      {{"-t", "30", "--help"}, ParseOutcome::showHelp, ""},
      {{"--help", "uptime"}, ParseOutcome::helpTopicError, "No help topic for 'uptime'"},
      {{"--help", "uptime", "later"}, ParseOutcome::helpTopicError, "No help topic for 'uptime'"},
      {{"--help", "--", "-x"}, ParseOutcome::helpTopicError, "No help topic for '-x'"},
      // an empty first argument names no topic
      {{"--help", ""}, ParseOutcome::showHelp, ""},
      {{"-v"}, ParseOutcome::showVersion, ""},
      {{"--version"}, ParseOutcome::showVersion, ""},
      {{"-version"}, ParseOutcome::showVersion, ""},
      {{"-v", "uptime"}, ParseOutcome::showVersion, ""},
      {{"-H", "h1", "-v", "uptime"}, ParseOutcome::showVersion, ""},
      // help is tested before version
      {{"--help", "-v"}, ParseOutcome::showHelp, ""},
      {{"-v", "--help"}, ParseOutcome::showHelp, ""},
      {{"-v", "--help", "uptime"}, ParseOutcome::helpTopicError, "No help topic for 'uptime'"},
      // after the first positional argument nothing is an option
      {{"uptime", "--help"}, ParseOutcome::runAction, ""},
      {{"uptime", "-v"}, ParseOutcome::runAction, ""},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.argv) label += "[" + a + "]";
    SCOPED_TRACE(label);
    const ParseResult r = parseArgs(c.argv, kVersion);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(ParseIntLiteral, Values) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // A prefix chooses the base, and a bare leading zero means octal: "010" is 8 and "0777" is 7*64
  // + 7*8 + 7 = 511. "0xAbC" is 10*256 + 11*16 + 12 = 2748. An underscore may stand between digits
  // or right after the prefix. The sign comes before the prefix and matters for the range:
  // 0x8000000000000000 fits only with a minus. Leading zeros do not count towards overflow,
  // however many there are.
  const std::vector<Case> cases = {
      {"0", 0},
      {"00", 0},
      {"-0", 0},
      {"+0", 0},
      {"7", 7},
      {"-7", -7},
      {"+7", 7},
      {"60", 60},
      {"010", 8},
      {"0777", 511},
      {"+010", 8},
      {"-010", -8},
      {"0x10", 16},
      {"0X1f", 31},
      {"0xAbC", 2748},
      {"-0x10", -16},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B11", 3},
      {"-0b1", -1},
      {"1_000", 1000},
      {"1_0_0", 100},
      {"0_7", 7},
      {"0x_ff", 255},
      {"0o_7", 7},
      {"0b_1_0", 2},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"0x7fffffffffffffff", std::numeric_limits<int64_t>::max()},
      {"-0x8000000000000000", std::numeric_limits<int64_t>::min()},
      {"0777777777777777777777", std::numeric_limits<int64_t>::max()},
      {"0b111111111111111111111111111111111111111111111111111111111111111",
       std::numeric_limits<int64_t>::max()},
      {"000000000000000000000000000000000000000010", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const common::Expected<int64_t> got = parseIntLiteral(c.text);
    // Must hold before *got is read below, because a failed result has no value. The error text is
    // evaluated just when the check fails.
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseIntLiteral, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const char* parse = "parse error";
  const char* range = "value out of range";
  // Syntax is judged over the whole text before range: "99999999999999999999x" is a parse error
  // although its digits alone are out of range. "08" and "09" fail because the leading zero makes
  // them octal. An underscore may not lead, trail, double up or split a prefix, as "0_x1" does.
  // Blanks are not trimmed, and digits outside ASCII are not digits. The range cases start one
  // past each end: 9223372036854775808 and -9223372036854775809.
  const std::vector<Case> cases = {
      {"", parse},
      {"+", parse},
      {"-", parse},
      {"ten", parse},
      {"1__0", parse},
      {"_1", parse},
      {"1_", parse},
      {"_", parse},
      {"-_1", parse},
      {"0x", parse},
      {"0X", parse},
      {"0b", parse},
      {"0o", parse},
      {"0x_", parse},
      {"0x__1", parse},
      {"0x1_", parse},
      {"0_x1", parse},
      {"08", parse},
      {"09", parse},
      {"0b2", parse},
      {"0o8", parse},
      {"0xg", parse},
      {"1.5", parse},
      {"1e3", parse},
      {" 1", parse},
      {"1 ", parse},
      {"--1", parse},
      {"+-1", parse},
      {"-+1", parse},
      {"1,000", parse},
      {"0x-1", parse},
      {"\xd9\xa1", parse},  // ARABIC-INDIC DIGIT ONE
      {"99999999999999999999x", parse},
      {"9223372036854775808", range},
      {"-9223372036854775809", range},
      {"0x8000000000000000", range},
      {"01000000000000000000000", range},
      {"0b1000000000000000000000000000000000000000000000000000000000000000", range},
      {"99999999999999999999", range},
      {"-99999999999999999999", range},
      {"18446744073709551616", range},
      {"1_000_000_000_000_000_000_000", range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const common::Expected<int64_t> got = parseIntLiteral(c.text);
    // Needed before error() is read below; a literal accepted by mistake prints its value here.
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(got.error(), c.error);
  }
}

// readCommandLine with captured streams.
struct Harness {
  // Both texts grow with each call, so the tests take a new Harness for each command line.
  std::string out;
  std::string err;
  // Set by run() and empty when the command line ended in help, version or an error.
  std::optional<Options> opts;

  // The two functions hold a pointer to this Harness, so it must stay in place and alive as long
  // as the returned streams are used.
  CliStreams streams() {
    return {[this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; }};
  }
  int run(const Args& argv, std::string_view version = kVersion) {
    CommandLine line = readCommandLine(argv, version, streams());
    // Only the options are moved out; the exit status in line remains readable afterwards.
    opts = std::move(line.opts);
    // Options are handed out together with status 0. The reverse does not hold: help and version
    // also end with 0 but give no options, so a caller has to look at the options, not the status,
    // to know whether to go on.
    if (opts) {
      EXPECT_EQ(line.exitStatus, 0);
    }
    return line.exitStatus;
  }
};

TEST(ReadCommandLine, UsageErrorWritesHelpToStdoutAndMessageToStderr) {
  struct Case {
    Args argv;
    std::string message;
    std::string version = kVersion;
    std::string help = kHelp;
  };
  // The last case uses an empty version, so the screen after the message must be the one without
  // version section and row. The case with "-p 5" expects the same screen as the others, still
  // showing 200 as the default.
  const std::vector<Case> cases = {
      {{"-kq", "-H", "host1", "uptime"}, "flag provided but not defined: -kq"},
      {{"-t", "ten"}, "invalid value \"ten\" for flag -t: parse error"},
      {{"-h", "a", "--hosts-file", "b"}, "Cannot use two forms of the same flag: h hosts-file"},
      // the help screen shows initial values whatever the command line gave
      {{"-p", "5", "-t"}, "flag needs an argument: -t"},
      {{"-v"}, "flag provided but not defined: -v", "", kHelpNoVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Harness h;
    EXPECT_EQ(h.run(c.argv, c.version), 1);
    // The message goes out twice: on stdout behind "Incorrect Usage: " with an empty line and the
    // help screen after it, and on stderr alone with one line feed. Scripts that read just one of
    // the streams still get the reason.
    EXPECT_EQ(h.out, "Incorrect Usage: " + c.message + "\n\n" + c.help);
    EXPECT_EQ(h.err, c.message + "\n");
    EXPECT_FALSE(h.opts.has_value());
  }
}

TEST(ReadCommandLine, Help) {
  // The third line sets an option before asking for help; the screen must still show the default
  // of 200 and not the 5.
  for (const Args& argv : {Args{"--help"}, Args{"-help"}, Args{"-p", "5", "--help"}}) {
    Harness h;
    EXPECT_EQ(h.run(argv), 0);
    EXPECT_EQ(h.out, kHelp);
    EXPECT_EQ(h.err, "");
    EXPECT_FALSE(h.opts.has_value());
  }
  // A second Harness with an empty version, to show that the shorter screen is also used when help
  // was asked for and not just after an error.
  Harness h;
  EXPECT_EQ(h.run({"--help"}, ""), 0);
  EXPECT_EQ(h.out, kHelpNoVersion);
}

TEST(ReadCommandLine, HelpTopicGoesToStderrOnly) {
  Harness h;
  // Asking for help on a word counts as a failure: status 1, and neither the help screen nor the
  // "Incorrect Usage" line appears on stdout.
  EXPECT_EQ(h.run({"--help", "uptime"}), 1);
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err, "No help topic for 'uptime'\n");
  EXPECT_FALSE(h.opts.has_value());
}

TEST(ReadCommandLine, Version) {
  // With "-v uptime" the command is dropped: the version line is printed, the status is 0 and no
  // options come back, so there is nothing to run.
  for (const Args& argv : {Args{"-v"}, Args{"--version"}, Args{"-v", "uptime"}}) {
    Harness h;
    EXPECT_EQ(h.run(argv), 0);
    EXPECT_EQ(h.out, "vorn version 1.2.3 (abcdef0)\n");
    EXPECT_EQ(h.err, "");
    EXPECT_FALSE(h.opts.has_value());
  }
}

TEST(ReadCommandLine, RunGivesTheOptionsAndWritesNothing) {
  Harness h;
  // "help" without dashes is a command like any other. Being the first positional argument it also
  // ends the options, so the "-q" behind it is passed on as text and quiet stays false.
  EXPECT_EQ(h.run({"-H", "host1", "-g", "a,b", "help", "-q"}), 0);
  ASSERT_TRUE(h.opts.has_value());
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.opts->args, (List{"help", "-q"}));
  EXPECT_EQ(h.opts->firstArg(), "help");
  EXPECT_EQ(h.opts->hostsString, "host1");
  EXPECT_EQ(h.opts->group, (List{"a", "b"}));
  EXPECT_FALSE(h.opts->quiet);
  // Not given on the command line, so the default of 60 must arrive in the options that
  // readCommandLine hands out.
  EXPECT_EQ(h.opts->timeout, 60);
}

TEST(Failed, MessageGoesToStderrWithoutHelp) {
  Harness h;
  // Returns the exit status for the caller to pass on. Unlike a usage error this leaves stdout
  // empty, as the command line itself was well formed; the line feed is added here and is not part
  // of the argument.
  EXPECT_EQ(failed("hosts not specified", h.streams()), 1);
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err, "hosts not specified\n");
}

TEST(Options, FirstArgIsTheFirstPositional) {
  Options o;
  // Without positional arguments the result is an empty text, so callers need no check of their
  // own before asking.
  EXPECT_EQ(o.firstArg(), "");
  o.args = {"", "x"};
  // An empty first argument is returned as it is, not skipped in favour of "x". A caller that must
  // tell it from having no arguments has to look at args.
  EXPECT_EQ(o.firstArg(), "");
  o.args = {"uptime", "x"};
  EXPECT_EQ(o.firstArg(), "uptime");
}

}  // namespace
}  // namespace vorn
