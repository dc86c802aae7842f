#pragma once
// TCP dialling pieces: address splitting and non-blocking connect, each failure a typed value
// that says what went wrong (the words are the program's: vorn's are in core/dial_failure_text).
// Names are resolved by common/resolver.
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

// Why a dial address cannot be taken apart.
struct AddressError {
  enum class Kind {
    missingPort,             // no ':' before a port, or nothing after it
    missingBracket,          // "[" without "]"
    tooManyColons,           // a colon in the host that is not in brackets, or after "]:"
    unexpectedOpenBracket,   // a '[' anywhere but at the start
    unexpectedCloseBracket,  // a ']' anywhere but closing the bracketed host
    invalidPort,             // digits above 65535
    unknownPort,             // a name the services database does not know
    nulInHost,               // a NUL byte in the host
  };
  Kind kind = Kind::missingPort;
  std::string address;  // the whole address as given
  std::string host;     // nulInHost: the host
  std::string port;     // invalidPort, unknownPort: the port as written
  bool operator==(const AddressError&) const = default;
};

// Splits "host:port" / "[v6]:port". The port is a decimal number up to 65535 or a service
// name; the host may not hold a NUL byte, which every later C interface would cut it at.
Expected<DialTarget, AddressError> splitDialAddress(std::string_view address,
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

// Why a connection to one endpoint failed.
struct ConnectFailure {
  enum class Kind {
    socket,    // socket(2) failed
    connect,   // connect(2) failed, at once or when it came to an end
    timedOut,  // the dial limit passed while it was still connecting
  };
  Endpoint endpoint;
  Kind kind = Kind::connect;
  int err = 0;  // socket, connect: the errno
};

// Why a name has no address to dial (common/resolver looks names up).
struct LookupFailure {
  enum class Reason {
    noSuchHost,         // no source knows the name, or it cannot be a name
    timedOut,           // DNS did not answer in time, or the dial limit passed
    serverMisbehaving,  // a DNS server failed or answered nonsense
    resolverFailed,     // anything else: `detail` is c-ares' own reason, as c-ares words it
  };
  std::string host;  // as asked
  Reason reason = Reason::noSuchHost;
  std::string detail;
  bool operator==(const LookupFailure&) const = default;
};

// Starts a non-blocking connect. On success the fd is connecting or connected.
Expected<UniqueFd, ConnectFailure> startConnect(const Endpoint& ep);
// After the socket became writable: 0 when connected, else the errno of the failure.
int finishConnect(int fd);

}  // namespace common
