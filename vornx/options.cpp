/*
 * Turns the argument words into Options, or into the first usage error met. parseOptions walks the
 * words, splits each into a name and perhaps an attached value, and hands it to apply when
 * takesValue knows the name, else to flag. The first word that is not an option starts the
 * command. Rules that span several options are checked after the walk, when their order no longer
 * matters, and checkLimits comes last.
 */
#include "vornx/options.hpp"

#include "vornx/whole_number.hpp"

namespace vornx {
namespace {

// The option's number; `least` and `most` only name its range when it has too many digits for
// any: checkLimits judges the others, from the command line and the defaults file alike.
common::Expected<int64_t> number(std::string_view option, std::string_view text, int64_t least,
                                 int64_t most) {
  // Parsed over the whole int64_t range, so an ordinary number outside the option's own range
  // still succeeds here and is stored.
  auto n = wholeNumber(text, INT64_MIN, INT64_MAX);
  if (n) return *n;
  const std::string start = "option " + std::string(option) + ": '" + std::string(text) + "' ";
  if (n.error() == NumberFault::outOfRange) {
    return common::Error{start + "is out of range (" + rangeText(least, most) + ")"};
  }
  return common::Error{start + "is not a whole number"};
}

// Options that take a value, as "-w LIST", "-wLIST", "--outdir DIR" or "--outdir=DIR".
bool takesValue(std::string_view name) {
  // Each name here needs its branch in apply, which returns success without storing anything for a
  // name it does not know.
  for (std::string_view o :
       {"-w", "-x", "-g", "-h", "-l", "-K", "-p", "-t", "-F", "--outdir", "--failed"}) {
    if (name == o) return true;
  }
  return false;
}

// -w, -x and -g add up when repeated; for the others the last value wins. A failure may leave the
// value already stored in `o`, which does no harm because parseOptions then returns only the
// error.
common::Status apply(Options& o, std::string_view name, const std::string& value) {
  if (name == "-w") {
    o.targets.with.push_back(value);
  } else if (name == "-x") {
    o.targets.without.push_back(value);
  } else if (name == "-g") {
    o.targets.groups.push_back(value);
  } else if (name == "-h") {
    o.settings.hosts = value;
  } else if (name == "-l") {
    o.settings.login = value;
  } else if (name == "-K") {
    o.settings.key = value;
  } else if (name == "-p") {
    auto n = number(name, value, kMinParallel, kMaxParallel);
    if (!n) return common::Error{n.error()};
    o.settings.parallel = *n;
  } else if (name == "-t") {
    auto n = number(name, value, kMinTimeout, kMaxTimeout);
    if (!n) return common::Error{n.error()};
    o.settings.timeout = *n;
  } else if (name == "-F") {
    if (value.empty()) return common::Error{"option -F needs a file name"};
    o.sshConfig = value;
  } else if (name == "--outdir") {
    o.outdir = value;
  } else if (name == "--failed") {
    o.failedFile = value;
  }
  // An empty string is how Options says these were not given, so "--outdir=" would otherwise pass
  // for no --outdir at all.
  if ((name == "--outdir" || name == "--failed") && value.empty()) {
    return common::Error{"option " + std::string(name) + " needs a file name"};
  }
  return {};
}

// Receives every name takesValue does not list, so a mistyped option such as "--jsno" gets its
// error from the last branch. -L and --json write the same field; parseOptions notices when both
// are given.
common::Status flag(Options& o, std::string_view name) {
  if (name == "-a") {
    o.askPassword = true;
  } else if (name == "-k") {
    o.settings.kill = true;
  } else if (name == "-L") {
    o.form = OutputForm::lines;
  } else if (name == "--json") {
    o.form = OutputForm::json;
  } else if (name == "--diff") {
    o.diff = true;
  } else if (name == "--overwrite") {
    o.overwrite = true;
  } else if (name == "--check") {
    o.check = true;
  } else if (name == "--kestrid") {
    o.allowRefusedWords = true;
  } else if (name == "-G") {
    o.showConfig = true;
  } else if (name == "--help") {
    o.help = true;
  } else if (name == "--version") {
    o.version = true;
  } else {
    return common::Error{"unknown option " + std::string(name)};
  }
  return {};
}

}  // namespace

common::Expected<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  size_t i = 0;
  bool formGiven = false;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The "--" itself is dropped, so a command may begin with a dash: "-- -x" gives the command
    // "-x".
    if (arg == "--") {
      ++i;
      break;
    }
    // An empty word or a lone "-" counts as the command's first word. In "uptime -a" the walk ends
    // at "uptime", and "-a" stays with the command.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::string name = arg, value;
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      // Split at the first '=' only: "--outdir=a=b" gives the value "a=b".
      if (size_t eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inlineValue = true;
      }
    } else if (arg.size() > 2) {
      // "-p50" becomes "-p" and "50". Flags cannot be bundled: "-ak" is refused as unknown, not
      // read as -a and -k.
      name = arg.substr(0, 2);
      value = arg.substr(2);
      inlineValue = true;
      if (!takesValue(name)) return common::Error{"unknown option " + arg};
    }
    if (takesValue(name)) {
      if (!inlineValue) {
        if (i + 1 >= args.size()) return common::Error{"option " + name + " needs a value"};
        // The next word is the value whatever it looks like, even "--" or another option: "-w -x"
        // asks for a target named "-x". Advancing `i` keeps the loop from reading it again.
        value = args[++i];
      }
      if (auto st = apply(o, name, value); !st) return common::Error{st.error()};
      continue;
    }
    // Only the long form gets here with a value, as in "--json=1"; a short flag with text attached
    // was refused above.
    if (inlineValue) return common::Error{"option " + name + " takes no value"};
    const OutputForm before = o.form;
    if (auto st = flag(o, name); !st) return common::Error{st.error()};
    if (name == "-L" || name == "--json") {
      // `formGiven` lets the first choice move away from fold. After that, "-L -L" leaves the form
      // unchanged and passes, while "-L --json" changes it and fails.
      if (formGiven && o.form != before) {
        return common::Error{"-L and --json cannot be used together"};
      }
      formGiven = true;
    }
  }
  // `i` is at the first command word, or at the end when there is none, which leaves the command
  // empty.
  o.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // Returned ahead of the checks below, so "--help --overwrite" still shows the help; a bad word
  // met during the walk has already failed.
  if (o.help || o.version) return o;
  if (o.showConfig && o.command.empty()) return common::Error{"-G needs a target"};
  if (o.diff && o.form != OutputForm::fold) {
    return common::Error{"--diff shows the folded results: it cannot be used with -L or --json"};
  }
  if (o.overwrite && o.outdir.empty()) return common::Error{"--overwrite needs --outdir"};
  if (auto st = checkLimits(o.settings); !st) return common::Error{st.error()};
  return o;
}

// A value that is not set passes, so settings can be checked whether or not every option was
// given.
common::Status checkLimits(const Settings& s) {
  if (s.parallel && (*s.parallel < kMinParallel || *s.parallel > kMaxParallel)) {
    return common::Error{"parallel must be from " + std::to_string(kMinParallel) + " to " +
                         std::to_string(kMaxParallel) + ", not " + std::to_string(*s.parallel)};
  }
  if (s.timeout && *s.timeout < kMinTimeout) {
    return common::Error{"timeout must be at least " + std::to_string(kMinTimeout) +
                         " second, not " + std::to_string(*s.timeout)};
  }
  return {};
}

// The numbers in this text are typed in, not built from the constants: a changed limit or default
// must be changed here too. The text starts right after the opening parenthesis, so the output has
// no blank first line.
const std::string_view kHelp =
    R"(Usage: vornx [OPTIONS] [--] [COMMAND...]
Runs COMMAND (its words joined by spaces), or a script piped on standard input, on many hosts
over SSH, and shows what they printed.

Targets:
  -w LIST       hosts: entries separated by commas, with ports and ranges
                (web[01-40], 10.0.1.[1-9,20]:2222, [::1]:2222); @FILE reads a file of them
  -x LIST       leave these targets out (same forms)
  -g GROUPS     the hosts of these groups (comma-separated) of the hosts file
  -h FILE       the hosts file for -g (default: 'hosts' in the defaults file)
Login:
  -l NAME       the login name on the hosts (default: 'login', else yours)
  -K FILE       the private key (default: 'key', else ~/.ssh/id_rsa)
  -a            ask for a password instead of using a key
Run:
  -p N          hosts at work at once, 1 to 2000 (default: 'parallel', else 200)
  -t SECONDS    each host's deadline (default: 'timeout', else 60)
  -k            kill the remote command at the deadline ('kill = yes')
  --kestrid     send a command even when it holds a word vorn refuses
  --check       only check the key, the host keys and the groups, then stop
  -G            print what each TARGET ([user@]host[:port], the words) will use: the
                hostname, user, port, identity files, jump host and known_hosts name
                from the command line, ssh_config, the defaults file; no connection
  -F FILE       -G reads this ssh_config file alone ('none': none), not
                ~/.ssh/config and /etc/ssh/ssh_config
Output:
  -L            each line as it arrives: "HOST: line", standard error as "HOST!: line"
  --json        one JSON object per host and line, as hosts finish
  --diff        after the folded results, how each group differs from the largest
  --outdir DIR  HOST.out and HOST.err per host, DIR/%status for the run
  --overwrite   let --outdir replace files
  --failed FILE write the failed targets there, one per line (vornx -w @FILE reads it)
  --help        show this help
  --version     show the version

Without -L or --json, identical results are shown once, under their folded hosts, when the
last host is done. Defaults come from $XDG_CONFIG_HOME/vorn/config (else ~/.config/vorn/config):
lines "key = FILE", "login =", "hosts =", "parallel =", "timeout =", "kill = yes".
Exit status: 0 all hosts succeeded, 1 some failed, 2 usage, configuration or check errors,
130 interrupted.
)";

}  // namespace vornx
