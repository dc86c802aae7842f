#include "common/name_sources.hpp"

#include <cstdlib>

#include "common/ares_library.hpp"

namespace common {

std::shared_ptr<const NameSources> loadNameSources(const std::vector<std::string>& names,
                                                   const NameSourceFiles& files) {
  auto sources = std::make_shared<NameSources>();
  sources->order = files.order;
  FoldedNames wanted(names);
  sources->aliases = loadHostAliases(files.aliasesPath, wanted);
  // An alias is looked up in the hosts database in its name's place.
  for (const auto& [name, alias] : sources->aliases.byName) wanted.add(alias);
  if (sources->order.find('f') != std::string::npos) {
    sources->hosts = loadSystemHosts(files.hostsPath, wanted);
  }
  return sources;
}

std::shared_ptr<const NameSources> loadNameSources(const std::vector<std::string>& names) {
  // c-ares reads the variable for every lookup; the environment does not change during a run.
  const char* aliases = std::getenv("HOSTALIASES");
  return loadNameSources(names, {systemLookupOrder(), "/etc/hosts", aliases ? aliases : ""});
}

}  // namespace common
