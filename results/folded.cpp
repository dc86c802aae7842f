#include "results/folded.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "hostset/host_ranges.hpp"
#include "results/outcome.hpp"

namespace results {

std::vector<ResultGroup> groupResults(const std::vector<Record>& records) {
  // Outputs are interned, so equal texts have equal indexes: grouping never compares texts.
  std::map<std::tuple<bool, int64_t, bool, uint32_t>, size_t> byResult;
  std::vector<ResultGroup> groups;
  for (const Record& r : records) {
    auto [it, added] =
        byResult.try_emplace({r.success, r.exitCode, r.neverStarted, r.output}, groups.size());
    if (added) groups.push_back(ResultGroup{&r, {}});
    groups[it->second].hosts.push_back(r.address);
  }
  // Groups were made in the order of their first record: a stable sort keeps it among equals.
  std::stable_sort(groups.begin(), groups.end(), [](const ResultGroup& a, const ResultGroup& b) {
    return a.hosts.size() > b.hosts.size();
  });
  return groups;
}

std::string foldResults(const std::vector<Record>& records, const OutputTable& outputs) {
  std::string out;
  for (const ResultGroup& g : groupResults(records)) {
    const size_t count = g.hosts.size();
    out += "==== " + std::to_string(count) + (count == 1 ? " host, " : " hosts, ") +
           outcomeText(*g.first) + ": " + hostset::foldHosts(g.hosts) + "\n";
    const std::string& text = outputs.text(g.first->output);
    if (text.empty()) {
      out += "(no output)\n";
    } else {
      out += text;
      if (text.back() != '\n') out += '\n';
    }
    out += '\n';
  }
  return out;
}

}  // namespace results
