#pragma once
// TCP dialling pieces: address splitting, non-blocking connect, and the error texts users see
// ("dial tcp ..."). Names are resolved by common/resolver.
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"
#include "common/fd.hpp"

namespace common {

// A dial address taken apart once, for the dial and the known_hosts lookup alike.
struct DialTarget {
  std::string host;  // without brackets
  uint16_t port = 0;
};

// The port of a service name in the system's services database (tcp), if it names one.
using ServiceLookup = std::function<std::optional<uint16_t>(const std::string& name)>;
std::optional<uint16_t> lookupTcpService(const std::string& name);

// Splits "host:port" / "[v6]:port". The port is a decimal number up to 65535 or a service
// name; the host may not hold a NUL byte, which every later C interface would cut it at.
// Errors carry the whole text of the host's record ("dial tcp: ...").
Expected<DialTarget> splitDialAddress(std::string_view address,
                                      const ServiceLookup& lookup = lookupTcpService);

// One resolved endpoint.
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// "127.0.0.1:22" or "[::1]:22".
std::string endpointText(const Endpoint& ep);
// The address alone, "127.0.0.1" or "::1".
std::string endpointAddress(const Endpoint& ep);

// An IP literal as the endpoint to dial, without any lookup; false when `host` is a name.
bool parseNumericHost(const DialTarget& target, std::vector<Endpoint>& out);

// The endpoint of an IPv4 or IPv6 address, with port 0.
Endpoint endpointOf(const in_addr& address);
Endpoint endpointOf(const in6_addr& address);

// Sets the port of an IPv4 or IPv6 endpoint.
void setEndpointPort(Endpoint& ep, uint16_t port);

// The texts of a failed dial.
std::string dialSyscallError(const Endpoint& ep, const char* syscall, int err);
std::string dialTimeoutError(const Endpoint& ep);
std::string lookupError(std::string_view host, std::string_view reason);

// Starts a non-blocking connect. On success the fd is connecting or connected; on failure
// the error text is returned.
Expected<UniqueFd> startConnect(const Endpoint& ep);
// After the socket became writable: 0 when connected, else the errno of the failure.
int finishConnect(int fd);

}  // namespace common
