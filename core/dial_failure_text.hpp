#pragma once
// The texts a failed dial leaves in a host's record. Each starts "dial tcp".
#include <string>

#include "common/dial.hpp"

namespace vorn {

// "dial tcp: address h1:: missing port in address", "dial tcp: lookup tcp/x: unknown port" ...
std::string addressErrorText(const common::AddressError& error);

// "dial tcp: lookup db.example: no such host" ...
std::string lookupFailureText(const common::LookupFailure& failure);

// "dial tcp 192.0.2.1:22: connect: connection refused", "dial tcp [::1]:22: i/o timeout" ...
std::string connectFailureText(const common::ConnectFailure& failure);

}  // namespace vorn
