/*
 * Takes a "host:port" string to socket addresses and TCP connections. splitDialAddress gives a
 * DialTarget, parseNumericHost turns a literal host into endpoints, and startConnect begins a
 * non-blocking connect to one of them, whose result finishConnect fetches once the descriptor is
 * writable. The endpointOf functions set address and family but leave the port to setEndpointPort.
 * Throughout, `ss_family` decides how the stored address is read.
 */
#include "common/dial.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>

#include <algorithm>
#include <cstring>

namespace common {

std::optional<uint16_t> lookupTcpService(const std::string& name) {
  // c_str() would end at the NUL, so a name like "ssh" followed by NUL and more text would be
  // looked up as "ssh".
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  // Entries are short; a larger buffer is tried once in case a source lists many aliases.
  for (size_t size : {size_t{1024}, size_t{65536}}) {
    std::vector<char> buf(size);
    servent entry{};
    servent* found = nullptr;
    int rc = getservbyname_r(name.c_str(), "tcp", &entry, buf.data(), buf.size(), &found);
    // ERANGE means that the buffer was too small; after the second size the name counts as
    // unknown.
    if (rc == ERANGE) continue;
    if (rc != 0 || found == nullptr) return std::nullopt;
    return ntohs(static_cast<uint16_t>(found->s_port));
  }
  return std::nullopt;
}

Expected<DialTarget, AddressError> splitDialAddress(std::string_view address,
                                                    const ServiceLookup& lookup) {
  auto fail = [&](AddressError::Kind kind) {
    return AddressError{kind, std::string(address), {}, {}};
  };
  using Kind = AddressError::Kind;
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail(Kind::missingPort);
  std::string_view host;
  size_t hostFrom = 0;  // no '[' may follow this position, nor ']' the next
  size_t portFrom = 0;
  if (!address.empty() && address[0] == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return fail(Kind::missingBracket);
    if (close + 1 == address.size()) return fail(Kind::missingPort);
    // In "[::1]:22" the bracket closes at 4 and the last colon is at 5, so they fit. "[::1]:22:1"
    // has its last colon at 8 and too many colons; "[::1]22" has no colon after the bracket, so
    // its port is missing.
    if (close + 1 != colon) {
      return fail(address[close + 1] == ':' ? Kind::tooManyColons : Kind::missingPort);
    }
    host = address.substr(1, close - 1);
    hostFrom = 1;
    portFrom = close + 1;
  } else {
    host = address.substr(0, colon);
    // The port follows the last colon, so "::1:22" leaves "::1" as host and fails: an IPv6 host
    // needs brackets.
    if (host.find(':') != std::string_view::npos) return fail(Kind::tooManyColons);
  }
  // Both searches run on through the port and start past the brackets already matched, so
  // "[a[b]:1" fails on its second '['.
  if (address.find('[', hostFrom) != std::string_view::npos) {
    return fail(Kind::unexpectedOpenBracket);
  }
  if (address.find(']', portFrom) != std::string_view::npos) {
    return fail(Kind::unexpectedCloseBracket);
  }
  // Every resolver and socket interface below takes C strings and would dial the prefix.
  if (host.find('\0') != std::string_view::npos) {
    AddressError error = fail(Kind::nulInHost);
    error.host.assign(host);
    return error;
  }

  const std::string_view port = address.substr(colon + 1);
  // all_of is true for an empty range, so without this check "host:" would be read as port 0.
  if (port.empty()) return fail(Kind::missingPort);
  auto badPort = [&](Kind kind) {
    AddressError error = fail(kind);
    error.port.assign(port);
    return error;
  };
  DialTarget target;
  target.host.assign(host);
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint32_t value = 0;
    for (char c : port) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      // Checking after each digit keeps `value` at 655359 or less, so a long string of digits
      // cannot overflow it. Leading zeros are accepted: "00022" is 22.
      if (value > 65535) return badPort(Kind::invalidPort);
    }
    target.port = static_cast<uint16_t>(value);
    return target;
  }
  // Any text with a non-digit comes here, "+22" and "-1" included, and is unknown when no lookup
  // was given.
  std::optional<uint16_t> service = lookup ? lookup(std::string(port)) : std::nullopt;
  if (!service) return badPort(Kind::unknownPort);
  target.port = *service;
  return target;
}

std::string endpointAddress(const Endpoint& ep) {
  // The buffer fits both families and starts empty, so a failed inet_ntop gives an empty string.
  char host[INET6_ADDRSTRLEN] = "";
  if (ep.addr.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ep.addr)->sin6_addr, host,
              sizeof host);
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ep.addr)->sin_addr, host,
              sizeof host);
  }
  return host;
}

std::string endpointText(const Endpoint& ep) {
  if (ep.addr.ss_family == AF_INET6) {
    const int port = ntohs(reinterpret_cast<const sockaddr_in6*>(&ep.addr)->sin6_port);
    // The brackets set the address's colons apart from the port's, in the form splitDialAddress
    // accepts.
    return "[" + endpointAddress(ep) + "]:" + std::to_string(port);
  }
  const int port = ntohs(reinterpret_cast<const sockaddr_in*>(&ep.addr)->sin_port);
  return endpointAddress(ep) + ":" + std::to_string(port);
}

bool parseNumericHost(const DialTarget& target, std::vector<Endpoint>& out) {
  // getaddrinfo with AI_NUMERICHOST never consults a resolver; it also takes what inet_pton
  // does not: the short IPv4 forms ("127.1") and IPv6 scope zones ("fe80::1%lo").
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type avoids a repeated result for each type the address could serve.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  if (getaddrinfo(target.host.c_str(), nullptr, &hints, &res) != 0) return false;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint ep;
    std::memcpy(&ep.addr, ai->ai_addr, ai->ai_addrlen);
    ep.len = ai->ai_addrlen;
    // getaddrinfo was given no service, so the port has to be filled in here.
    setEndpointPort(ep, target.port);
    out.push_back(ep);
  }
  freeaddrinfo(res);
  return true;
}

Endpoint endpointOf(const in_addr& address) {
  Endpoint ep;
  auto* sin = reinterpret_cast<sockaddr_in*>(&ep.addr);
  sin->sin_family = AF_INET;
  sin->sin_addr = address;
  ep.len = sizeof(sockaddr_in);
  return ep;
}

Endpoint endpointOf(const in6_addr& address) {
  Endpoint ep;
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ep.addr);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_addr = address;
  ep.len = sizeof(sockaddr_in6);
  return ep;
}

void setEndpointPort(Endpoint& ep, uint16_t port) {
  if (ep.addr.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&ep.addr)->sin6_port = htons(port);
  } else if (ep.addr.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&ep.addr)->sin_port = htons(port);
  }
}

Expected<UniqueFd, ConnectFailure> startConnect(const Endpoint& ep) {
  UniqueFd fd(::socket(ep.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return ConnectFailure{ep, ConnectFailure::Kind::socket, errno};
  int one = 1;
  // Small writes go out at once instead of waiting to be merged. The result is not checked, as the
  // connection works without the option.
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A non-blocking connect normally reports EINPROGRESS, so a returned descriptor may still be
  // connecting. Its outcome has to be asked from finishConnect.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ep.addr), ep.len) != 0 &&
      errno != EINPROGRESS) {
    return ConnectFailure{ep, ConnectFailure::Kind::connect, errno};
  }
  return fd;
}

// Returns 0 for success or an errno value. While the connect is still pending SO_ERROR is also 0,
// so the caller must wait until the descriptor is writable. Reading the option clears it, so the
// first result has to be kept.
int finishConnect(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

}  // namespace common
