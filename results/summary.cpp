/*
 * Groups failed records by exit code and start flag, sorts the groups, and builds the summary text
 * from them. The counts and the lines naming hosts come from the same groups, so their order and
 * numbers agree. The slowest host is sought separately, over the records themselves.
 */
#include "results/summary.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "hostset/host_ranges.hpp"
#include "results/outcome.hpp"

namespace results {
namespace {

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string countsOf(const std::vector<Record>& records, const std::vector<FailureGroup>& groups) {
  size_t failed = 0;
  // Each failed record is in exactly one group, so the sizes add up to the failures; groups made
  // from other records could make the subtraction below wrap.
  for (const FailureGroup& g : groups) failed += g.hosts.size();
  std::string out =
      std::to_string(records.size() - failed) + " succeeded, " + std::to_string(failed) + " failed";
  for (size_t i = 0; i < groups.size(); ++i) {
    out += (i == 0 ? ": " : ", ") + std::to_string(groups[i].hosts.size()) + " " + groups[i].kind;
  }
  return out;
}

}  // namespace

std::vector<FailureGroup> failureGroups(const std::vector<Record>& records) {
  struct Kind {
    int64_t code;
    // Code -5 covers both hosts cancelled while running and hosts never started; the flag keeps
    // them in separate groups.
    bool neverStarted;
    bool operator<(const Kind& o) const {
      return code != o.code ? code < o.code : neverStarted < o.neverStarted;
    }
  };
  std::map<Kind, FailureGroup> byKind;
  for (const Record& r : records) {
    if (r.success) continue;
    FailureGroup& g = byKind[Kind{r.exitCode, r.neverStarted}];
    // The first record of a kind supplies the wording for its whole group.
    if (g.hosts.empty()) g.kind = outcomeText(r);
    g.hosts.push_back(r.address);
  }
  // The map's keys are const and cannot be reassigned by a sort, so the entries move into a vector
  // of plain pairs.
  std::vector<std::pair<Kind, FailureGroup>> order(std::make_move_iterator(byKind.begin()),
                                                   std::make_move_iterator(byKind.end()));
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    const size_t na = a.second.hosts.size(), nb = b.second.hosts.size();
    if (na != nb) return na > nb;
    const int64_t ca = a.first.code, cb = b.first.code;
    if ((ca >= 0) != (cb >= 0)) return ca >= 0;
    // Own codes rise and negative ones fall away from zero: 2 before 7, but -1 before -3. Code 0
    // counts as an own code.
    if (ca != cb) return ca >= 0 ? ca < cb : ca > cb;
    return a.first.neverStarted < b.first.neverStarted;
  });
  std::vector<FailureGroup> groups;
  groups.reserve(order.size());
  for (auto& [kind, g] : order) groups.push_back(std::move(g));
  return groups;
}

std::string outcomeCounts(const std::vector<Record>& records) {
  return countsOf(records, failureGroups(records));
}

std::string summarize(const std::vector<Record>& records, size_t runs, bool namesFailed) {
  const std::vector<FailureGroup> groups = failureGroups(records);
  std::string out = runs > 1 ? plural(records.size(), "result", "results") + " of " +
                                   std::to_string(runs) + " runs"
                             : plural(records.size(), "host", "hosts");
  out += ": " + countsOf(records, groups) + "\n";
  if (namesFailed) {
    for (const FailureGroup& g : groups)
      out += "  " + g.kind + ": " + hostset::foldHosts(g.hosts) + "\n";
  }
  // A host never started took no time of its own: its times are the cancellation's.
  const Record* slowest = nullptr;
  for (const Record& r : records) {
    if (r.neverStarted) continue;
    // The strict comparison keeps the earliest record when two took equally long.
    if (slowest == nullptr || seconds(r) > seconds(*slowest)) slowest = &r;
  }
  if (slowest != nullptr) {
    char took[64];
    std::snprintf(took, sizeof took, "%.2f s", seconds(*slowest));
    out += "slowest: " + hostset::shownAddress(slowest->address) + ", " + took + "\n";
  }
  return out;
}

}  // namespace results
