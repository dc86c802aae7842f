#include "results/folded.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "hostset/host_ranges.hpp"
#include "results/outcome.hpp"

namespace results {
namespace {

struct Group {
  const Record* first;  // earliest in the input, for a stable order among equal sizes
  size_t index;
  size_t count = 0;
  std::vector<std::string> hosts;
};

}  // namespace

std::string foldResults(const std::vector<Record>& records, const OutputTable& outputs) {
  // Outputs are interned, so equal texts have equal indexes: grouping never compares texts.
  std::map<std::tuple<bool, int64_t, bool, uint32_t>, Group> byResult;
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    auto [it, added] = byResult.try_emplace({r.success, r.exitCode, r.neverStarted, r.output},
                                            Group{&r, i, 0, {}});
    it->second.count++;
    it->second.hosts.push_back(r.address);
  }
  std::vector<Group*> groups;
  groups.reserve(byResult.size());
  for (auto& [key, g] : byResult) groups.push_back(&g);
  std::sort(groups.begin(), groups.end(), [](const Group* a, const Group* b) {
    return a->count != b->count ? a->count > b->count : a->index < b->index;
  });
  std::string out;
  for (const Group* g : groups) {
    out += "==== " + std::to_string(g->count) + (g->count == 1 ? " host, " : " hosts, ") +
           outcomeText(*g->first) + ": " + hostset::foldHosts(g->hosts) + "\n";
    const std::string& text = outputs.text(g->first->output);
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
