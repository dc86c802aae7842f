/*
 * Turns the arguments that choose machines into one ordered list of targets without repeats.
 * Lists, target files and the groups of a hosts file all end in expandList, which cuts the text
 * into entries and has expandEntry expand each. Every stage passes on only the part of the budget
 * not yet used, so the limit holds for the whole list being built, not per argument. The first
 * fault ends the work and is returned in place of any targets.
 */
#include "vornx/targets.hpp"

#include <set>
#include <unordered_set>
#include <utility>

#include "common/hosts.hpp"
#include "common/read_file.hpp"
#include "common/utf8.hpp"

namespace vornx {
namespace {

// The offset of the ',' that ends the entry starting at `from` (commas inside a range belong to
// it), or the list's end.
size_t entryEnd(std::string_view list, size_t from) {
  // In "web[1,3],db" the comma at offset 5 is inside the brackets and is passed over, so the entry
  // ends at offset 8. A '[' that is never closed takes the rest of the list into its entry.
  bool inRange = false;
  for (size_t i = from; i < list.size(); ++i) {
    if (list[i] == '[') inRange = true;
    if (list[i] == ']') inRange = false;
    if (list[i] == ',' && !inRange) return i;
  }
  return list.size();
}

// Identifies a machine when exclusions and repeats are looked up. It only borrows the host's
// characters, so the Target it was made from must outlive the key and must not be moved meanwhile.
struct TargetKey {
  std::string_view host;
  uint16_t port;
  bool operator==(const TargetKey&) const = default;
};
struct TargetKeyHash {
  size_t operator()(const TargetKey& k) const {
    return std::hash<std::string_view>()(k.host) * 31 + k.port;
  }
};
using TargetKeys = std::unordered_set<TargetKey, TargetKeyHash>;

void append(std::vector<Target>& to, std::vector<Target>&& more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

common::Expected<std::vector<Target>> readTargetFile(const std::string& path, size_t budget,
                                                     const common::ServiceLookup& lookup) {
  auto text = common::readBoundedFile(path, kTargetFileLimit, "a target file");
  if (!text) return common::Error{text.error()};
  std::vector<Target> out;
  std::string_view rest = common::withoutByteOrderMark(*text);
  // The number advances for skipped lines too, so a fault names the line as an editor counts it.
  for (size_t number = 1; !rest.empty(); ++number) {
    const size_t newline = rest.find('\n');
    const std::string_view line = common::trimSpace(rest.substr(0, newline));
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::string prefix = path + ":" + std::to_string(number) + ": ";
    // Each line goes to expandList, not targetsOf, so a line starting with '@' does not pull in
    // another file. The subtraction cannot wrap, as each call returns at most the budget it was
    // given.
    auto targets = expandList(line, prefix, budget - out.size(), lookup);
    if (!targets) return targets;
    append(out, std::move(*targets));
  }
  return out;
}

}  // namespace

common::Expected<std::vector<Target>> expandList(std::string_view list, std::string_view prefix,
                                                 size_t budget,
                                                 const common::ServiceLookup& lookup) {
  std::vector<Target> out;
  // When an entry ends at a comma, start is set to that comma and the loop's increment steps past
  // it. A trailing comma therefore still leads to one more, empty entry, and an empty list is one
  // empty entry, rather than either being passed over here.
  for (size_t start = 0;; ++start) {
    const size_t end = entryEnd(list, start);
    const std::string_view raw = list.substr(start, end - start);
    const std::string_view entry = common::trimSpace(raw);
    // An empty entry is shown where it would have been written.
    const size_t offset =
        entry.empty() ? start : start + static_cast<size_t>(entry.data() - raw.data());
    // The whole list goes along with the entry's offset, so that a fault can be pointed at in the
    // text as written. In "db1, db2" the second piece starts at 4 and has one leading space,
    // giving offset 5.
    auto targets = expandEntry(list, offset, entry.size(), budget - out.size(), lookup);
    if (auto* fault = std::get_if<PatternFault>(&targets)) {
      return common::Error{pointAt(prefix, list, *fault)};
    }
    append(out, std::get<std::vector<Target>>(std::move(targets)));
    if (end == list.size()) return out;
    start = end;
  }
}

common::Expected<std::vector<Target>> targetsOf(std::string_view argument, size_t budget,
                                                const common::ServiceLookup& lookup) {
  if (!argument.empty() && argument.front() == '@') {
    return readTargetFile(std::string(argument.substr(1)), budget, lookup);
  }
  return expandList(argument, "", budget, lookup);
}

common::Expected<std::vector<std::string>> groupsOf(const std::vector<std::string>& arguments) {
  std::vector<std::string> names;
  for (const std::string& argument : arguments) {
    for (const std::string& name : common::SplitHostsString(argument, ",")) {
      if (!common::validGroupName(name)) return common::Error{"group '" + name + "' is invalid"};
      names.push_back(name);
    }
  }
  // Repeats are dropped only after every name has been checked, so one invalid name fails the
  // whole call.
  return common::dedupHosts(std::move(names));
}

common::Expected<std::vector<Target>> groupTargets(std::string_view hostsText,
                                                   std::string_view path,
                                                   const std::vector<std::string>& groups,
                                                   size_t budget,
                                                   const common::ServiceLookup& lookup) {
  const std::set<std::string> selected(groups.begin(), groups.end());
  // The reader returns entries without their line numbers, so faults here name only the file,
  // unlike those of a target file.
  const std::string prefix = std::string(path) + ": ";
  std::vector<Target> out;
  for (const std::string& entry : common::SplitHostsForGroups(hostsText, "\n", selected)) {
    auto targets = expandList(entry, prefix, budget - out.size(), lookup);
    if (!targets) return targets;
    append(out, std::move(*targets));
  }
  return out;
}

common::Expected<std::vector<Target>> chooseTargets(const TargetChoice& choice,
                                                    const common::ServiceLookup& lookup) {
  std::vector<Target> chosen;
  for (const std::string& argument : choice.with) {
    auto targets = targetsOf(argument, kMaxTargets - chosen.size(), lookup);
    if (!targets) return targets;
    append(chosen, std::move(*targets));
  }
  auto groups = groupsOf(choice.groups);
  if (!groups) return common::Error{groups.error()};
  // The hosts file is required and read only when at least one group is named; a run with -w alone
  // works without it.
  if (!groups->empty()) {
    if (choice.hostsFile.empty()) {
      return common::Error{"groups need a hosts file: set 'hosts' in the defaults file"};
    }
    auto text = common::readBoundedFile(choice.hostsFile, kTargetFileLimit, "a hosts file");
    if (!text) return common::Error{text.error()};
    auto targets =
        groupTargets(*text, choice.hostsFile, *groups, kMaxTargets - chosen.size(), lookup);
    if (!targets) return targets;
    append(chosen, std::move(*targets));
  }
  // Exclusions have a full budget of their own and are expanded even when nothing was chosen, so a
  // fault in a -x argument is still reported.
  std::vector<Target> excluded;
  for (const std::string& argument : choice.without) {
    auto targets = targetsOf(argument, kMaxTargets - excluded.size(), lookup);
    if (!targets) return targets;
    append(excluded, std::move(*targets));
  }
  // Holds first the excluded machines and then also those already kept, so one lookup serves both
  // purposes. An excluded "db1" has port 22 and so removes "db1:22" as well, but leaves
  // "db1:2222".
  TargetKeys skip;
  for (const Target& t : excluded) skip.insert({t.host, t.port});
  std::vector<Target> out;
  // Each pass adds at most one target, so this capacity is never exceeded. Without it, growth
  // could move the strings, and a short name stored inside its string object would leave the keys
  // dangling.
  out.reserve(chosen.size());
  // The keys point into `excluded` and `out`, neither of which moves its elements again.
  for (Target& t : chosen) {
    if (skip.count({t.host, t.port}) > 0) continue;
    out.push_back(std::move(t));
    // The key is made from the element just stored, because the move has already emptied or
    // changed t.host. With db1, db2, db1:22 chosen and db2 excluded, only the first db1 is kept.
    skip.insert({out.back().host, out.back().port});
  }
  return out;
}

}  // namespace vornx
