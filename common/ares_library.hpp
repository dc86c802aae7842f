#pragma once
// c-ares' process-wide set-up, and what it reads of the system's configuration outside a
// lookup. Below both the name sources (the lookup order) and the resolver (the channels).
#include <string>

namespace common {

// ares_library_init once per process (it is not thread-safe itself); its status, every call.
int initAresLibrary();

// The order c-ares would consult the hosts database ('f') and DNS ('b') in, as the system's
// configuration gives it (resolv.conf, nsswitch.conf or host.conf); c-ares' own "fb" when
// nothing says.
std::string systemLookupOrder();

}  // namespace common
