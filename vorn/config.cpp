/*
 * Turns the parsed options into the run record in one pass: command text, host list, credentials,
 * limits, then the output descriptor. The first step that fails returns its error, and the
 * half-filled record is dropped. Standard input, user lookup and password prompt are reached
 * through ConfigSeams, which systemSeams() fills with the process's own. readKnownHosts comes
 * afterwards, because it builds its path from the sshDir set here.
 */
#include "vorn/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "common/hosts.hpp"
#include "common/known_hosts.hpp"
#include "common/os_error.hpp"
#include "common/password.hpp"
#include "common/read_all.hpp"
#include "common/read_file.hpp"
#include "core/duration_limit.hpp"
#include "core/policy.hpp"

namespace vorn {

namespace {

// Lexical clean-up of a path: no empty or "." elements, ".." folded where possible.
std::string cleanPath(const std::string& path) {
  // Rooted and relative paths differ in what a surplus ".." does: "/a/../../b" becomes "/b", while
  // "a/../../b" becomes "../b".
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  // Without this test an empty dir would turn "x" into "/x", a path at the root.
  if (dir.empty()) return cleanPath(name);
  return cleanPath(dir + "/" + name);
}

// The command from standard input. A terminal or an empty regular file has nothing to
// give, and waiting on it would hang: that is refused at once. A pipe is read to its end.
// An endless source (a generator piped in, /dev/zero) ends at `limit` bytes with an error.
common::Expected<std::string> commandFromStdin(int fd, size_t limit) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return common::fileError("stat", "/dev/stdin", errno);
  // An empty pipe also reports size 0, and its writer may not have started yet, so the FIFO test
  // lets it through to the read.
  if (st.st_size == 0 && !S_ISFIFO(st.st_mode)) return common::Error{"commands not specified"};
  std::string command;
  const common::ReadAllStatus read = common::readAll(fd, command, limit);
  if (read.tooLarge) {
    return common::Error{"read /dev/stdin: input too large (a command is at most " +
                         common::limitText(limit) + ")"};
  }
  if (!read.ok()) return common::fileError("read", "/dev/stdin", read.error);
  // A pipe closed before anything was written passes the size test and is caught here.
  if (command.empty()) return common::Error{"commands not specified"};
  return command;
}

// The leading newline puts the terminator on a line of its own even when the script does not end
// in one.
constexpr const char* kHereEnd = "\nVORNEOF";

}  // namespace

std::string shellQuote(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    // These four stay special inside double quotes: a$b"c comes out as "a\$b\"c".
    if (c == '$' || c == '`' || c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string wrapCommand(const std::string& script, const std::string& interpreter,
                        const std::vector<std::string>& params) {
  // The quoted delimiter keeps the remote shell from expanding $ or backquotes in the script body.
  if (interpreter == "perl") return "perl << 'VORNEOF'\n" + script + kHereEnd;
  if (interpreter == "python") {
    // The interpreter is chosen on the remote host: python3 if which finds it, else python. The
    // coding line has to stay at the top, as Python honours it only in the first two lines.
    return "INTERPRETER=python\nwhich python3 > /dev/null 2>&1 && INTERPRETER=python3\n"
           "$INTERPRETER << 'VORNEOF'\n# -*- coding: UTF-8 -*-\n" +
           script + kHereEnd;
  }
  if (interpreter == "shell" && !params.empty()) {
    std::string paramText;
    // With -s bash reads the script from the here-document, and -- ends its options, so a
    // parameter such as "-x" still arrives as $1.
    for (const auto& p : params) paramText += " " + shellQuote(p);
    return "/bin/bash -s -- " + paramText + " << 'VORNEOF'\n" + script + kHereEnd;
  }
  return script;
}

ConfigSeams systemSeams() {
  ConfigSeams s;
  s.stdinFd = STDIN_FILENO;
  s.lookupUser = common::lookupCurrentUser;
  s.readPassword = [] { return common::ReadPassword(kPasswordPrompt); };
  return s;
}

common::Expected<std::unique_ptr<RunRecord>> initVorn(const Options& opts) {
  return initVorn(opts, systemSeams());
}

// The steps run in a fixed order: nothing is prompted, read from the key file or created as
// output file until the command and the host list are known to be valid.
common::Expected<std::unique_ptr<RunRecord>> initVorn(const Options& opts,
                                                      const ConfigSeams& seams) {
  auto cfg = std::make_unique<RunRecord>();
  auto host = std::make_shared<HostSettings>();

  std::string command = opts.firstArg();
  if (command.empty()) {
    auto in = commandFromStdin(seams.stdinFd, seams.commandLimit);
    if (!in) return common::Error{in.error()};
    command = std::move(*in);
  }

  // No server accepts a NUL in an exec request, and passing the text on as a C string would run
  // only the part before it.
  if (command.find('\0') != std::string::npos) {
    return common::Error{"command contains a NUL byte"};
  }

  if (!opts.kestrid) {
    // A plain substring search over the whole command, so a listed word also matches inside a
    // longer one.
    for (std::string_view word : vorn::kCommandBlacklist) {
      if (command.find(word) != std::string::npos) return common::Error{"commands not allowed"};
    }
  }

  std::set<std::string> groups;
  for (const auto& g : opts.group) {
    if (!common::validGroupName(g)) return common::Error{"group '" + g + "' is invalid"};
    groups.insert(g);
  }

  std::vector<std::string> addresses;
  if (const std::string& path = opts.hostsFile; !path.empty()) {
    auto text = common::readBoundedFile(path, seams.hostsFileLimit, "a hosts file");
    if (!text) return common::Error{text.error()};
    // Groups narrow only the hosts file; addresses from hostsString below are added whatever
    // groups were given.
    addresses = groups.empty() ? common::SplitHostsString(*text, "\n")
                               : common::SplitHostsForGroups(*text, "\n", groups);
  }
  if (const std::string& hosts = opts.hostsString; !hosts.empty()) {
    for (auto& h : common::SplitHostsString(hosts, " ")) addresses.push_back(std::move(h));
  }
  if (addresses.empty()) return common::Error{"hosts not specified"};
  cfg->admission.addresses = common::dedupHosts(std::move(addresses));

  // An empty function falls back to the real lookup, so a caller may leave this seam unset.
  auto user = seams.lookupUser ? seams.lookupUser() : common::lookupCurrentUser();
  if (!user) return common::Error{user.error()};
  host->sshDir = user->homeDir + "/.ssh";
  host->username = opts.user;
  if (host->username.empty()) host->username = user->name;

  if (opts.askpass) {
    auto pw = seams.readPassword ? seams.readPassword() : common::ReadPassword(kPasswordPrompt);
    if (!pw) return common::Error{pw.error()};
    host->credentials = Credentials::typedPassword(std::move(*pw));
  } else {
    std::string keyPath = opts.keyFile;
    if (keyPath.empty()) keyPath = joinPath(user->homeDir, ".ssh/id_rsa");
    auto key = common::readBoundedFile(keyPath, seams.keyFileLimit, "a private key");
    if (!key) return common::Error{key.error()};
    host->credentials = Credentials::keyBytes(std::move(*key));
  }

  int64_t parallel = opts.parallelNumber;
  // Too low a value gives the default, too high a one the maximum; the second test bounds the
  // default as well.
  if (parallel < 1) parallel = vorn::VORNThreads;
  if (parallel > vorn::VORNMaxThreads) parallel = vorn::VORNMaxThreads;
  cfg->admission.parallel = parallel;

  int64_t timeout = opts.timeout;
  // A value below the minimum is replaced by the default, not raised to the minimum.
  if (timeout < vorn::VORNMinTimeout) timeout = vorn::VORNTimeout;
  host->timeout = limitDuration(timeout);

  host->command = wrapCommand(command, opts.interpreter, opts.params);

  cfg->report.resultType = ResultType::resultDefault;
  if (opts.resultSuccess) cfg->report.resultType = ResultType::resultSuccess;
  // When both flags are set, failure wins because it is assigned last.
  if (opts.resultFailure) cfg->report.resultType = ResultType::resultFailure;

  if (const std::string& path = opts.outfile; !path.empty()) {
    // Appending keeps what the file already holds, and O_CLOEXEC keeps the descriptor out of any
    // program started by exec.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return common::fileError("open", path, errno);
    cfg->report.out.reset(fd);
  } else {
    cfg->report.out.reset(STDOUT_FILENO);
  }

  cfg->admission.pause = limitDuration(opts.interval);
  host->async = opts.async;
  host->kill = opts.timeoutKill;
  cfg->report.json = opts.json;
  cfg->report.line =
      LineOptions{opts.disableColor, opts.oneLine, opts.quiet, opts.datetime, opts.smartOutput};
  // The local pointer is empty after this move, so the host settings have to be filled in above
  // it.
  cfg->host = std::move(host);
  return cfg;
}

void readKnownHosts(HostSettings& host) {
  // The loaded table replaces the pointer as a whole; a holder of the earlier pointer keeps the
  // earlier table.
  host.knownHosts = std::make_shared<const common::KnownHostsFile>(
      common::loadKnownHosts(host.sshDir + "/known_hosts"));
}

}  // namespace vorn
