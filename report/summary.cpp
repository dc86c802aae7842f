/*
 * Condenses a report into two lines of text: the counts, with failures grouped by exit code, then
 * the slowest record. One pass tallies the failures per code, a sort puts the codes in printing
 * order, and another pass finds the longest time. Without records the second line is left out.
 */
#include "report/summary.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "report/hostfold.hpp"
#include "report/outcome.hpp"

namespace vornreport {
namespace {

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string summarize(const std::vector<Record>& records, size_t runs) {
  std::map<int64_t, size_t> kinds;
  size_t failed = 0;
  for (const Record& r : records) {
    // Success decides, not the code: an unsuccessful record with code 0 is still a failure, of
    // kind 0.
    if (r.success) continue;
    ++failed;
    ++kinds[r.exitCode];
  }
  std::string out = runs > 1 ? plural(records.size(), "result", "results") + " of " +
                                   std::to_string(runs) + " runs"
                             : plural(records.size(), "host", "hosts");
  out += ": " + std::to_string(records.size() - failed) + " succeeded, " + std::to_string(failed) +
         " failed";
  // The commonest kind first; on a tie the command's own codes before vorn's, then by code.
  std::vector<std::pair<int64_t, size_t>> order(kinds.begin(), kinds.end());
  // With equal counts, the codes 137, -4, 1 and -1 come out as 1, 137, -1, -4.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    if ((a.first >= 0) != (b.first >= 0)) return a.first >= 0;
    return a.first >= 0 ? a.first < b.first : a.first > b.first;
  });
  for (size_t i = 0; i < order.size(); ++i) {
    out += (i == 0 ? ": " : ", ") + std::to_string(order[i].second) + " " +
           failureKind(order[i].first);
  }
  out += "\n";
  const Record* slowest = nullptr;
  for (const Record& r : records) {
    // The strict comparison keeps the earliest record when times are equal.
    if (slowest == nullptr || seconds(r) > seconds(*slowest)) slowest = &r;
  }
  if (slowest != nullptr) {
    char took[64];
    std::snprintf(took, sizeof took, "%.2f s", seconds(*slowest));
    out += "slowest: " + shownAddress(slowest->address) + ", " + took + "\n";
  }
  return out;
}

}  // namespace vornreport
