/*
 * Holds the help text and turns the argument list into Options in one pass from left to right.
 * Each argument is an input name, an option with a value or a plain switch, and the first error
 * ends the parse. Rules that span several options are checked after the loop, and no file is
 * touched here.
 */
#include "report/options.hpp"

namespace vornreport {

// Nothing ties this text to the code: a change to parseOptions or to the exit statuses has to be
// made here too.
const char* const kHelp =
    "Usage: vorn-report [OPTION]... [FILE]...\n"
    "Summarise vorn's JSON reports (vorn -j, or the file vorn -j -O appends to) and fold\n"
    "identical results: vorn -j -h hosts 'uptime' | vorn-report\n"
    "\n"
    "With no FILE, or FILE -, read standard input. A file holding several reports (several\n"
    "runs appended to one -O file) is reported by its last run. The lines of vornx --json\n"
    "are read as a report too; an \"id\" of 1 again starts their next run.\n"
    "\n"
    "  -a, --all-runs        report every run of each file, not only the last\n"
    "  -s, --summary         print the summary only, naming the failed hosts,\n"
    "                        instead of the folded results\n"
    "      --failed FILE     write the address of every failed host to FILE, one per line\n"
    "                        (rerun them with: vorn -h FILE ...)\n"
    "      --split DIR       write what each host printed to a file of its own in DIR,\n"
    "                        and every host's outcome to DIR/%index\n"
    "      --overwrite       let --split replace files that exist in DIR\n"
    "      --timeline FILE   draw the run as an SVG picture: one row per host\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when every reported host succeeded, 1 when any failed,\n"
    "2 when the input or the command line cannot be used, or a file (the retry list\n"
    "included) could not be written whole.\n";

common::Expected<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  bool onlyFiles = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // After "--" even "-a" is a file name.
    if (onlyFiles || a == "-" || a.empty() || a[0] != '-') {
      o.inputs.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyFiles = true;
      continue;
    }
    // --name=value and --name value alike.
    std::string name = a, value;
    bool inlineValue = false;
    // Only the first '=' splits: "--failed=a=b" has the value "a=b". Words with a single dash are
    // not split.
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    // Points at the member to fill, so the three options share one path for their values; when one
    // is repeated, the last value stays.
    std::string* target = name == "--failed"     ? &o.failedFile
                          : name == "--split"    ? &o.splitDir
                          : name == "--timeline" ? &o.timelineFile
                                                 : nullptr;
    if (target != nullptr) {
      if (!inlineValue) {
        if (i + 1 >= args.size()) return common::Error{"option " + name + " needs an argument"};
        // Taken as it stands, even when it begins with a dash.
        value = args[++i];
      }
      // An empty string in Options means the option was not given, so an empty value would be
      // silently ignored.
      if (value.empty()) return common::Error{"option " + name + " needs a non-empty argument"};
      *target = value;
      continue;
    }
    if (inlineValue) return common::Error{"option " + name + " takes no argument"};
    // The whole argument is compared, so short switches cannot be joined: "-as" is unknown.
    if (a == "-a" || a == "--all-runs") {
      o.allRuns = true;
    } else if (a == "-s" || a == "--summary") {
      o.summaryOnly = true;
    } else if (a == "--overwrite") {
      o.overwrite = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "-V" || a == "--version") {
      o.version = true;
    } else {
      return common::Error{"unknown option " + a};
    }
  }
  // Checked after the loop so that the two options may come in either order.
  if (o.overwrite && o.splitDir.empty()) return common::Error{"--overwrite needs --split"};
  // Guarantees readInputs at least one name.
  if (o.inputs.empty()) o.inputs.push_back("-");
  return o;
}

}  // namespace vornreport
