/*
 * Turns failed records into the text of a hosts file plus messages for the addresses it cannot
 * hold, judging each address by a round trip through the hosts file reader.
 */
#include "results/retry.hpp"

#include <unordered_set>

#include "common/hosts.hpp"
#include "common/quote.hpp"

namespace results {

std::optional<std::string> unreadableInHostsFile(std::string_view address) {
  // vorn's own reader is the judge; the reasons only explain its verdict.
  const std::vector<std::string> read = common::SplitHostsString(address, "\n");
  // Exactly one entry, equal to the input, passes: a line feed that splits the address or a trim
  // that shortens it fails here.
  if (read.size() == 1 && read.front() == address) return std::nullopt;
  if (address.empty()) return "is empty";
  if (address.find('\n') != std::string_view::npos) return "holds a line feed";
  if (address.front() == '#') return "begins with \"#\"";
  return "begins or ends with white space";
}

RetryList retryList(const std::vector<Record>& records) {
  RetryList list;
  std::unordered_set<std::string_view> listed;
  for (const Record& r : records) {
    // Success is tested before the insert, so an earlier success of an address does not hide its
    // later failure.
    if (r.success || !listed.insert(r.address).second) continue;
    if (auto why = unreadableInHostsFile(r.address)) {
      list.leftOut.push_back("left out " + common::quote(r.address) +
                             ": vorn -h reads no address that " + *why);
      continue;
    }
    list.text += r.address + "\n";
  }
  return list;
}

}  // namespace results
