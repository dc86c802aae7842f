/*
 * Gathers finished records and builds the closing reports from them. Each added record holds only
 * an index into a table of output texts, so the fold and the differences need both the list and
 * the table. Marking the hosts that never started works on the whole list, so it belongs after the
 * last add and before the reports are made.
 */
#include "vornx/finished_hosts.hpp"

#include <chrono>

#include "hostset/host_ranges.hpp"
#include "render/result_text.hpp"
#include "results/folded.hpp"
#include "results/outcome.hpp"
#include "results/summary.hpp"
#include "vornx/unified_diff.hpp"

namespace vornx {
namespace {

results::Moment momentOf(const vorn::Timestamp& t) {
  // An unset time is carried as a flag, because 0 nanoseconds is also a real moment, the epoch
  // itself.
  if (t.isZero) return results::Moment{0, true};
  return results::Moment{
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.wall.time_since_epoch()).count(),
      false};
}

}  // namespace

std::string shownText(const vorn::result& r) {
  return vorn::ResultText(r, vorn::TextMode{false, true}).str();
}

results::Record recordOf(const vorn::result& r, uint32_t output) {
  results::Record out;
  out.id = r.Id;
  out.address = r.Address;
  out.success = r.Success;
  out.exitCode = r.ExitCode;
  out.output = output;
  out.start = momentOf(r.StartTime);
  out.connect = momentOf(r.ConnectTime);
  out.end = momentOf(r.EndTime);
  return out;
}

const results::Record& FinishedHosts::add(const vorn::result& r, bool keepText) {
  // A text that is not kept is entered as an empty string, so the record's index still refers to
  // an entry of the table.
  records_.push_back(recordOf(r, outputs_.intern(keepText ? shownText(r) : std::string())));
  // The reference points into the vector, so the next add may invalidate it.
  return records_.back();
}

void FinishedHosts::finish() {
  results::markNeverStarted(records_);
}

std::string FinishedHosts::fold() const {
  return results::foldResults(records_, outputs_);
}

std::string FinishedHosts::summary() const {
  return results::summarize(records_, 1, true);
}

std::string FinishedHosts::differences() const {
  const std::vector<results::ResultGroup> groups = results::groupResults(records_);
  // With fewer than two groups there is nothing to compare, and the early return also guards
  // front() below.
  if (groups.size() < 2) return {};
  const auto label = [](const results::ResultGroup& g) {
    return hostset::foldHosts(g.hosts) + " (" + std::to_string(g.hosts.size()) +
           (g.hosts.size() == 1 ? " host, " : " hosts, ") + results::outcomeText(*g.first) + ")";
  };
  // As the fold shows them: each text ends with a line feed.
  const auto shown = [&](const results::ResultGroup& g) {
    std::string text = outputs_.text(g.first->output);
    // With the line feed added, "a" and "a\n" compare as equal; an empty text stays empty.
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
  };
  const results::ResultGroup& largest = groups.front();
  const std::string base = shown(largest);
  std::string out;
  // Every group is compared with the first only: three groups give two diffs, and the second and
  // third are never set against each other.
  for (size_t i = 1; i < groups.size(); ++i) {
    std::string diff = unifiedDiff(base, shown(groups[i]), label(largest), label(groups[i]));
    if (diff.empty()) {
      // Same text, another outcome: the header says how they differ.
      diff = "--- " + label(largest) + "\n+++ " + label(groups[i]) + "\n(same output)\n";
    }
    out += diff + "\n";
  }
  return out;
}

}  // namespace vornx
