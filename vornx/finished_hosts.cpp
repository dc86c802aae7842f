#include "vornx/finished_hosts.hpp"

#include <chrono>

#include "hostset/host_ranges.hpp"
#include "report/folded.hpp"
#include "report/outcome.hpp"
#include "report/summary.hpp"
#include "vorn/result_text.hpp"
#include "vornx/unified_diff.hpp"

namespace vornx {
namespace {

vornreport::Moment momentOf(const vorn::Timestamp& t) {
  if (t.isZero) return vornreport::Moment{0, true};
  return vornreport::Moment{
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.wall.time_since_epoch()).count(),
      false};
}

}  // namespace

std::string shownText(const vorn::result& r) {
  return vorn::ResultText(r, vorn::TextMode{false, true}).str();
}

vornreport::Record recordOf(const vorn::result& r, uint32_t output) {
  vornreport::Record out;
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

const vornreport::Record& FinishedHosts::add(const vorn::result& r) {
  records_.push_back(recordOf(r, outputs_.intern(shownText(r))));
  if (!r.Success) ++failed_;
  return records_.back();
}

void FinishedHosts::finish() {
  vornreport::markNeverStarted(records_);
}

std::string FinishedHosts::fold() const {
  return vornreport::foldResults(records_, outputs_);
}

std::string FinishedHosts::summary() const {
  return vornreport::summarize(records_, 1, true);
}

std::string FinishedHosts::differences() const {
  const std::vector<vornreport::ResultGroup> groups = vornreport::groupResults(records_);
  if (groups.size() < 2) return {};
  const auto label = [](const vornreport::ResultGroup& g) {
    return hostset::foldHosts(g.hosts) + " (" + std::to_string(g.hosts.size()) +
           (g.hosts.size() == 1 ? " host, " : " hosts, ") + vornreport::outcomeText(*g.first) + ")";
  };
  // As the fold shows them: each text ends with a line feed.
  const auto shown = [&](const vornreport::ResultGroup& g) {
    std::string text = outputs_.text(g.first->output);
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
  };
  const vornreport::ResultGroup& largest = groups.front();
  const std::string base = shown(largest);
  std::string out;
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
