#include "vornx/app.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include "common/known_hosts.hpp"
#include "common/os_error.hpp"
#include "common/read_file.hpp"
#include "common/write_all.hpp"
#include "core/cancel_signals.hpp"
#include "core/fleet_run.hpp"
#include "results/retry.hpp"
#include "version.hpp"
#include "vornx/defaults_file.hpp"
#include "vornx/home_path.hpp"
#include "vornx/inbox.hpp"
#include "vornx/preflight.hpp"
#include "vornx/retry_file.hpp"
#include "vornx/run_plan.hpp"
#include "vornx/run_view.hpp"
#include "vornx/show_config.hpp"

namespace vornx {
namespace {

int complain(const std::string& what, int status = kUnusable) {
  (void)common::writeAll(STDERR_FILENO, "vornx: " + what + "\n");
  return status;
}

int usage(const std::string& what) {
  return complain(what + "\nTry 'vornx --help' for more information.");
}

int tellProblems(const std::vector<Problem>& problems) {
  for (const Problem& p : problems) complain(p.text);
  return kUnusable;
}

struct Prepared {
  Options options;
  Settings merged;
  common::CurrentUser user;
  std::vector<Target> targets;
  // Read once: checked before the run, then the hosts' own.
  std::shared_ptr<const common::KnownHostsFile> knownHosts;
};

// Everything before the run: options, defaults, targets, the checks. A status when it ends here.
std::variant<Prepared, int> prepare(const std::vector<std::string>& args) {
  auto options = parseOptions(args);
  if (!options) return usage(options.error());
  if (options->help) {
    return common::writeAll(STDOUT_FILENO, kHelp) ? kAllSucceeded : kUnusable;
  }
  if (options->version) {
    return common::writeAll(STDOUT_FILENO, std::string("vornx version ") + VORN_VERSION_TEXT + "\n")
               ? kAllSucceeded
               : kUnusable;
  }
  Prepared p{std::move(*options), {}, {}, {}, nullptr};
  auto user = common::lookupCurrentUser();
  if (!user) return complain(user.error());
  p.user = std::move(*user);
  // One home for every file: were the key and the defaults file taken from HOME and known_hosts
  // from the user database's home, the check would miss keys the operator can see.
  p.user.homeDir = operatorHome(std::getenv("HOME"), p.user.homeDir);
  Settings fromFile;
  if (auto file = defaultsFile(p.user.homeDir)) {
    auto read = readDefaults(*file);
    if (!read) return complain(read.error());
    fromFile = std::move(*read);
  }
  if (p.options.showConfig) {
    return showConfig(p.options, ShowContext{p.user, p.options.settings, fromFile, localHostName(),
                                             static_cast<unsigned>(::getuid())});
  }
  p.merged = mergeSettings(fromFile, p.options.settings);
  if (auto st = checkLimits(p.merged); !st) return complain(st.error());
  const PreflightPaths paths{p.user.homeDir, p.user.homeDir + "/.ssh/known_hosts"};

  auto groups = groupsOf(p.options.targets.groups);
  if (!groups) return usage(groups.error());
  if (auto problems = groupProblems(*groups, p.merged, paths); !problems.empty()) {
    return tellProblems(problems);
  }
  TargetChoice choice = p.options.targets;
  choice.hostsFile = p.merged.hosts.value_or("");
  auto targets = chooseTargets(choice);
  if (!targets) {
    // A fault in a list is shown under the list with a caret: on lines of their own.
    const std::string& error = targets.error();
    return error.find('\n') == std::string::npos ? complain(error)
                                                 : complain("a malformed target list:\n" + error);
  }
  if (targets->empty()) {
    return usage(p.options.targets.with.empty() && p.options.targets.groups.empty()
                     ? "no hosts: name them with -w LIST or -g GROUP"
                     : "no hosts left after -x");
  }
  p.targets = std::move(*targets);

  std::vector<Problem> problems;
  if (!p.options.askPassword) problems = keyProblems(p.merged, paths);
  // Nothing has been contacted yet: a signal while a large file is read simply ends vornx.
  p.knownHosts =
      std::make_shared<const common::KnownHostsFile>(common::loadKnownHosts(paths.knownHosts));
  for (Problem& problem : hostKeyProblems(p.targets, *p.knownHosts, paths)) {
    problems.push_back(std::move(problem));
  }
  if (!problems.empty()) return tellProblems(problems);
  return p;
}

int runChecked(Prepared& p) {
  auto command = commandOf(p.options.command, STDIN_FILENO, p.options.allowRefusedWords);
  if (!command) return complain(command.error());
  vorn::AdmissionPlan plan = admissionPlan(p.targets, p.merged);
  const std::vector<std::string> addresses = plan.addresses;

  // Checked before any host is contacted, but nothing is written yet: a run refused from here
  // on leaves the list as it was, and it may be the very list the targets come from.
  const bool wantsRetryFile = !p.options.failedFile.empty();
  if (wantsRetryFile) {
    if (auto st = RetryFile::check(p.options.failedFile); !st) return complain(st.error());
  }
  std::optional<OutputDir> outdir;
  if (!p.options.outdir.empty()) {
    auto opened = OutputDir::open(p.options.outdir, addresses, p.options.overwrite);
    if (!opened) return complain(opened.error());
    outdir = std::move(*opened);
  }

  // Last of what can be refused: the password is asked for once all the rest is in order.
  auto host = hostSettings(p.options, p.merged, p.user, std::move(*command));
  if (!host) return complain(host.error());

  Inbox inbox(addresses);
  // Only the fold needs a record's output: -L shows it as it comes, --json keeps it on disk.
  const bool watchOutput = p.options.form != OutputForm::fold || outdir.has_value();
  if (watchOutput) (*host)->observer = &inbox;
  (*host)->keepOutput = p.options.form == OutputForm::fold;

  (*host)->knownHosts = p.knownHosts;
  // From here on the cancelling signals are taken by the watcher alone: one that comes before
  // it is in place is held, and cancels the run.
  vorn::blockCancelSignals();

  ViewSettings view;
  view.form = p.options.form;
  view.diff = p.options.diff;
  view.statusLine = ::isatty(STDERR_FILENO) == 1;
  view.parallel = static_cast<size_t>(plan.parallel);

  auto run = vorn::FleetRun::create(vorn::FleetRun::Settings{*host, std::move(plan)});
  if (!run) return complain(run.error());
  auto watcher = vorn::CancelOnSignal::create(**run);
  if (!watcher) return complain(watcher.error());
  const vorn::CancelOnSignal& signals = **watcher;
  view.interrupted = [&signals] { return signals.signal() != 0; };
  vorn::FleetRun& fleet = **run;

  // The last steps before the run: the files it replaces at the end are prepared beside them.
  std::optional<RetryFile> retryFile;
  if (wantsRetryFile) {
    auto prepared = RetryFile::prepare(p.options.failedFile);
    if (!prepared) return complain(prepared.error());
    retryFile.emplace(std::move(*prepared));
  }
  if (outdir) {
    if (auto st = outdir->begin(); !st) return complain(st.error());
  }
  const auto start = std::chrono::steady_clock::now();
  RunView shown(view, addresses, inbox, std::move(outdir), start);
  auto taker = common::startThread("record thread", [&] {
    while (std::optional<vorn::result> r = fleet.next()) inbox.post(std::move(*r));
    inbox.close();
  });
  if (!taker) return complain(taker.error());
  fleet.start();

  auto wakeAt = shown.tick(start);
  for (;;) {
    Inbox::Taken taken = inbox.take(wakeAt);
    if (taken.resumeHeld) fleet.resumeHeldOutput();
    const auto now = std::chrono::steady_clock::now();
    const bool wasOk = shown.status().ok();
    shown.take(taken.events);
    if (wasOk && !shown.status().ok()) fleet.cancel();
    wakeAt = shown.tick(now);
    if (taken.closed) break;
  }
  taker->join();
  shown.finish(signals.signal() != 0);
  int status = shown.failedHosts() > 0 || !shown.status().ok() ? kSomeFailed : kAllSucceeded;
  if (retryFile) {
    // An address a hosts file cannot hold is named, and the others are still written.
    const results::RetryList retry = results::retryList(shown.finished().records());
    if (auto st = retryFile->write(retry.text); !st) status = complain(st.error(), kSomeFailed);
    for (const std::string& message : retry.leftOut) {
      status = complain(p.options.failedFile + ": " + message, kSomeFailed);
    }
  }
  // A signal while the end was written counts too: what was left of it has been dropped.
  return signals.signal() != 0 ? kInterrupted : status;
}

}  // namespace

int runVornx(const std::vector<std::string>& args) {
  auto prepared = prepare(args);
  if (auto* status = std::get_if<int>(&prepared)) return *status;
  Prepared& p = std::get<Prepared>(prepared);
  if (p.options.check) {
    (void)common::writeAll(STDOUT_FILENO,
                           "ready: " + std::to_string(p.targets.size()) +
                               (p.targets.size() == 1 ? " host" : " hosts") +
                               ", the key, every host key and every group checked\n");
    return kAllSucceeded;
  }
  return runChecked(p);
}

}  // namespace vornx
