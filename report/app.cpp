/*
 * Carries one run of the reporter from its arguments to its exit status. The inputs become one
 * list of records that shares a single table of output texts, and the summary, folded results,
 * split plan, retry list and timeline are all drawn from that list. Files are written before the
 * report goes to standard output, so a file that fails leaves standard output empty.
 */
#include "report/app.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/fd.hpp"
#include "report/files.hpp"
#include "report/options.hpp"
#include "report/reader.hpp"
#include "report/split.hpp"
#include "report/timeline.hpp"
#include "report/version.hpp"
#include "results/folded.hpp"
#include "results/outcome.hpp"
#include "results/retry.hpp"
#include "results/summary.hpp"

namespace vornreport {

using results::foldResults;
using results::markNeverStarted;
using results::OutputTable;
using results::Record;
using results::RetryList;
using results::retryList;
using results::summarize;

namespace {

// The result of the write is dropped because there is nowhere left to report it. Returning
// kUnusable lets callers leave with "return complain(...)".
int complain(int err, const std::string& what) {
  (void)writeAll(err, "vorn-report: " + what + "\n", "standard error");
  return kUnusable;
}

struct Input {
  std::vector<Record> records;
  size_t runs = 0;
};

// Reads the inputs in the order given, and the first one that fails ends the whole read.
common::Expected<Input> readInputs(const Options& o, int in, OutputTable& outputs) {
  Input all;
  uint32_t runsBefore = 0;  // runs of the files before, so that no two runs share a number
  for (const std::string& name : o.inputs) {
    const bool stdinput = name == "-";
    common::UniqueFd owned;
    if (stdinput && ::isatty(in) == 1) {
      return common::Error{
          "standard input is a terminal: pipe vorn -j into vorn-report, or name "
          "a report file (see vorn-report --help)"};
    }
    // Standard input stays the caller's descriptor and is never put into `owned`, so only files
    // opened here are closed when the iteration ends.
    if (!stdinput) {
      owned.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
      if (!owned.valid()) return common::Error{name + ": " + std::strerror(errno)};
    }
    auto runs = readRuns(stdinput ? in : owned.get(), stdinput ? "standard input" : name, o.allRuns,
                         outputs);
    if (!runs) return common::Error{runs.error()};
    // With 3 runs read from the first file, run 1 of the second becomes run 4.
    for (Record& r : runs->records) r.run += runsBefore;
    runsBefore += static_cast<uint32_t>(runs->runsRead);
    all.runs += runs->runsKept;
    all.records.insert(all.records.end(), std::make_move_iterator(runs->records.begin()),
                       std::make_move_iterator(runs->records.end()));
  }
  // Needs the final run numbers, so it comes after the renumbering and sees the records of all
  // inputs together.
  markNeverStarted(all.records);
  return all;
}

}  // namespace

int runReport(const std::vector<std::string>& args, int in, int out, int err) {
  auto opts = parseOptions(args);
  if (!opts)
    return complain(err, opts.error() + "\nTry 'vorn-report --help' for more information.");
  if (opts->help) return writeAll(out, kHelp, "standard output") ? 0 : kUnusable;
  if (opts->version) {
    return writeAll(out, std::string("vorn-report version ") + kVersion + "\n", "standard output")
               ? 0
               : kUnusable;
  }

  OutputTable outputs;
  auto input = readInputs(*opts, in, outputs);
  if (!input) return complain(err, input.error());
  const std::vector<Record>& records = input->records;

  std::string report = summarize(records, input->runs, opts->summaryOnly);
  if (!opts->summaryOnly && !records.empty()) report += "\n" + foldResults(records, outputs);

  // Every check before the first file is written.
  SplitPlan split;
  std::optional<SplitTarget> splitTarget;
  if (!opts->splitDir.empty()) {
    auto plan = planSplit(records, outputs);
    if (!plan) return complain(err, plan.error());
    split = std::move(*plan);
    auto target = openSplitDir(opts->splitDir, split, opts->overwrite);
    if (!target) return complain(err, target.error());
    splitTarget = std::move(*target);
  }
  // An address the retry list cannot hold is named, and the others are still written: the
  // operator reruns those and sees which host needs a hand; the exit status says the list is
  // not whole.
  bool incomplete = false;
  if (!opts->failedFile.empty()) {
    const RetryList retry = retryList(records);
    // Written even when no host failed, so that a list left by an earlier run does not linger
    // under the same name.
    if (auto st = writeFile(opts->failedFile, retry.text); !st) return complain(err, st.error());
    for (const std::string& message : retry.leftOut) {
      complain(err, opts->failedFile + ": " + message);
    }
    incomplete = !retry.leftOut.empty();
  }
  if (!opts->timelineFile.empty()) {
    if (auto st = writeFile(opts->timelineFile, drawTimeline(records)); !st) {
      return complain(err, st.error());
    }
  }
  if (splitTarget) {
    if (auto st = writeSplit(*splitTarget, split); !st) {
      return complain(err, st.error());
    }
  }
  if (auto st = writeAll(out, report, "standard output"); !st) return complain(err, st.error());
  // An incomplete retry list outranks failed hosts: the status is 2 even when some host failed.
  if (incomplete) return kUnusable;
  for (const Record& r : records) {
    if (!r.success) return kSomeFailed;
  }
  // Also reached when there are no records at all.
  return kAllSucceeded;
}

}  // namespace vornreport
