#pragma once
// --failed FILE: the retry list, a hosts file that vorn -h reads back as exactly the failed hosts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/record.hpp"

namespace results {

// Why vorn -h cannot read the address back from a hosts file as it is ("holds a line feed",
// "begins or ends with white space", "begins with \"#\"", "is empty"), or nothing when it can.
// A hosts file has no escapes: such an address would be cut, trimmed or skipped, or read as
// another host.
std::optional<std::string> unreadableInHostsFile(std::string_view address);

struct RetryList {
  std::string text;                  // every failed host that a hosts file can hold, once
  std::vector<std::string> leftOut;  // the messages about the others
};

// The failed hosts (success false) in record order, each once, one per line.
RetryList retryList(const std::vector<Record>& records);

}  // namespace results
