#pragma once
// The machines a run is for: -w lists (or @FILE), the -g groups of a hosts file, less the -x
// lists. Entries are written as host_pattern.hpp describes; order is kept and a machine named
// twice (the same host and port) is kept where it first appears.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/dial.hpp"
#include "common/expected.hpp"
#include "vornx/host_pattern.hpp"

namespace vornx {

// Far above any real list of entries (a million hosts), far below what would exhaust memory.
inline constexpr size_t kTargetFileLimit = size_t{64} << 20;

// The targets of a comma-separated list ("web[01-40],db1:2222, [::1]:2222"); white space around
// an entry is dropped. At most `budget` targets. A fault is shown with pointAt and `prefix`.
common::Expected<std::vector<Target>> expandList(
    std::string_view list, std::string_view prefix, size_t budget = kMaxTargets,
    const common::ServiceLookup& lookup = common::lookupTcpService);

// A -w or -x argument: a list, or "@FILE", a file of entries (one entry or list per line;
// blank lines, lines starting with "#" and a leading byte-order mark skipped), whose faults
// name the file and line.
common::Expected<std::vector<Target>> targetsOf(
    std::string_view argument, size_t budget = kMaxTargets,
    const common::ServiceLookup& lookup = common::lookupTcpService);

// The group names of -g arguments ("web,db"), each checked by vorn's rule (common/hosts.hpp).
common::Expected<std::vector<std::string>> groupsOf(const std::vector<std::string>& arguments);

// The entries of `groups` in a hosts file read by vorn's reader, sections and all
// (common::SplitHostsForGroups), each expanded like a list. `path` names the file in faults.
common::Expected<std::vector<Target>> groupTargets(
    std::string_view hostsText, std::string_view path, const std::vector<std::string>& groups,
    size_t budget = kMaxTargets, const common::ServiceLookup& lookup = common::lookupTcpService);

struct TargetChoice {
  std::vector<std::string> with;     // -w arguments
  std::vector<std::string> groups;   // -g arguments
  std::vector<std::string> without;  // -x arguments
  std::string hostsFile;             // the file -g reads
};

// -w targets, then those of the groups, without the -x ones (the same host and port as
// expanded, the port as written or 22), duplicates dropped. Empty when nothing is left.
common::Expected<std::vector<Target>> chooseTargets(
    const TargetChoice& choice, const common::ServiceLookup& lookup = common::lookupTcpService);

}  // namespace vornx
