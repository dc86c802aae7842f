#pragma once
// Where a run's names are looked up besides DNS, read once before its loops start and shared,
// read-only, by every loop's Resolver: the system's order of the hosts database and DNS, the
// hosts database (/etc/hosts) for the run's names, and the aliases of HOSTALIASES.
#include <memory>
#include <string>
#include <vector>

#include "common/host_aliases.hpp"
#include "common/system_hosts.hpp"

namespace common {

struct NameSources {
  // c-ares' letters: 'f' the hosts database, 'b' DNS, in the order they are consulted.
  std::string order = "fb";
  SystemHosts hosts;
  HostAliases aliases;
};

// What the sources are read from.
struct NameSourceFiles {
  std::string order;  // as systemLookupOrder (common/ares_library.hpp) gives it
  std::string hostsPath;
  std::string aliasesPath;  // empty: none
};

// Reads the sources for `names`, the host names the run will look up (literal addresses may be
// among them; they match nothing). The hosts database is read only when the order consults it.
std::shared_ptr<const NameSources> loadNameSources(const std::vector<std::string>& names,
                                                   const NameSourceFiles& files);

// The system's: its lookup order, /etc/hosts and the file HOSTALIASES names.
std::shared_ptr<const NameSources> loadNameSources(const std::vector<std::string>& names);

}  // namespace common
