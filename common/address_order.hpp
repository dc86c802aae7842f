#pragma once
// The order c-ares 1.18 gives every answer of a lookup in (ares__sortaddrinfo), for answers the
// resolver finds without it: RFC 6724's destination address selection with the rules c-ares
// applies (1: usable first, 2: matching scope, 5: matching label, 6: higher precedence,
// 8: smaller scope, 9: longest matching prefix, for IPv6 only) and the listed order on ties.
// A destination's source address is the one a UDP socket connected to it gets (no packet is
// sent), so the order follows the host's own routes and addresses.
#include <functional>
#include <vector>

#include "common/dial.hpp"

namespace common {

// What a connection from here to a destination would send from.
struct SourceAddress {
  // no: the destination is unreachable; failed: the probe itself failed (no socket), which
  // leaves the whole list as it is.
  enum class Found { yes, no, failed };
  Found found = Found::no;
  Endpoint address;
};
using SourceProbe = std::function<SourceAddress(const Endpoint& destination)>;

// Asks the kernel, as c-ares does.
SourceAddress probeSourceAddress(const Endpoint& destination);

// Puts `endpoints` in c-ares' order; unchanged when a probe fails.
void orderByPreference(std::vector<Endpoint>& endpoints,
                       const SourceProbe& probe = probeSourceAddress);

}  // namespace common
