#pragma once
// Host lists: the hosts file (one entry per line, optional [group] sections) and the host
// string (entries separated by spaces). Entries are kept verbatim after trimming Unicode white
// space (trimSpace, common/utf8.hpp).
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Cuts `s` at every `sep` and returns the trimmed pieces that are neither empty nor
// comments (first character "#"), in input order. Knows no sections.
std::vector<std::string> SplitHostsString(std::string_view s, std::string_view sep);

// Like SplitHostsString, but lines "[name]" open the group `name` (trimmed), and only the
// entries of groups in `groups` are returned. Entries before the first section belong to
// the empty group, which no valid selection contains.
std::vector<std::string> SplitHostsForGroups(std::string_view s, std::string_view sep,
                                             const std::set<std::string>& groups);

// The names of the groups the text opens sections for (trimmed, as SplitHostsForGroups reads
// them), whether or not a section lists any entry.
std::set<std::string> groupNames(std::string_view s, std::string_view sep);

// The group-name rule: one or more ASCII letters or digits, nothing else.
bool validGroupName(std::string_view name);

// Drops every entry equal (byte for byte) to an earlier one; order is kept.
std::vector<std::string> dedupHosts(std::vector<std::string> hosts);

}  // namespace common
