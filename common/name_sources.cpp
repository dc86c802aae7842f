#include "common/name_sources.hpp"

#include <cstdlib>

#include "common/resolver.hpp"

namespace common {

std::shared_ptr<const NameSources> loadNameSources(const std::vector<std::string>& names) {
  auto sources = std::make_shared<NameSources>();
  sources->order = systemLookupOrder();
  FoldedNames wanted(names);
  // c-ares reads the variable for every lookup; the environment does not change during a run.
  sources->aliases = loadHostAliases(std::getenv("HOSTALIASES"), wanted);
  // An alias is looked up in the hosts database in its name's place.
  for (const auto& [name, alias] : sources->aliases.byName) wanted.add(alias);
  if (sources->order.find('f') != std::string::npos) {
    sources->hosts = loadSystemHosts("/etc/hosts", wanted);
  }
  return sources;
}

}  // namespace common
