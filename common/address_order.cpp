/*
 * Ranks the addresses of a name by pairing each with the source address a connection to it would
 * use. orderByPreference runs the probe once per endpoint, keeps each result in a Candidate and
 * sorts the candidates with compare, which stops at the first rule that tells two apart. scopeOf,
 * policyOf and commonPrefixLength turn raw address bytes into the numbers those rules compare. The
 * default probe, probeSourceAddress, opens a socket for each call and keeps no state between
 * calls. The caller's vector is replaced only once the whole order is known.
 */
#include "common/address_order.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/fd.hpp"

namespace common {
namespace {

// These are the scope numbers of IPv6 multicast addresses, so scopeOf can return a multicast
// address's own scope bits unchanged and rule 8 can compare by size.
constexpr int kScopeNodeLocal = 0x01;
constexpr int kScopeLinkLocal = 0x02;
constexpr int kScopeSiteLocal = 0x05;
constexpr int kScopeGlobal = 0x0e;

const in6_addr& v6(const Endpoint& ep) {
  return reinterpret_cast<const sockaddr_in6*>(&ep.addr)->sin6_addr;
}
// Host byte order lets the masks in scopeOf test the leading octets on any machine.
uint32_t v4(const Endpoint& ep) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(&ep.addr)->sin_addr.s_addr);
}

bool isTeredo(const in6_addr& a) {  // 2001::/32, RFC 4380
  return a.s6_addr[0] == 0x20 && a.s6_addr[1] == 0x01 && a.s6_addr[2] == 0 && a.s6_addr[3] == 0;
}
bool is6to4(const in6_addr& a) {
  return a.s6_addr[0] == 0x20 && a.s6_addr[1] == 0x02;
}
bool is6bone(const in6_addr& a) {
  return a.s6_addr[0] == 0x3f && a.s6_addr[1] == 0xfe;
}
bool isUniqueLocal(const in6_addr& a) {
  return (a.s6_addr[0] & 0xfe) == 0xfc;
}

int scopeOf(const Endpoint& ep) {
  if (ep.addr.ss_family == AF_INET6) {
    const in6_addr& a = v6(ep);
    // A multicast address carries its scope in the low four bits of its second byte: ff05::2 gives
    // 5, equal to kScopeSiteLocal.
    if (IN6_IS_ADDR_MULTICAST(&a)) return a.s6_addr[1] & 0x0f;
    // RFC 4291 2.5.3: loopback counts as link-local.
    if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a)) return kScopeLinkLocal;
    if (IN6_IS_ADDR_SITELOCAL(&a)) return kScopeSiteLocal;
    return kScopeGlobal;
  }
  if (ep.addr.ss_family == AF_INET) {
    const uint32_t a = v4(ep);
    if ((a & 0xff000000) == 0x7f000000 || (a & 0xffff0000) == 0xa9fe0000) return kScopeLinkLocal;
    return kScopeGlobal;
  }
  return kScopeNodeLocal;
}

// RFC 6724's policy table, as c-ares has it: the precedence and label of a destination.
struct Policy {
  int precedence;
  int label;
};

// Precedence is ranked by size, labels are only tested for equality. A 2002::/16 destination has
// label 2, so it matches a source of the same kind but not an ordinary global one with label 1.
// IPv4 and its mapped IPv6 form get the same values.
Policy policyOf(const Endpoint& ep) {
  if (ep.addr.ss_family == AF_INET) return {35, 4};
  if (ep.addr.ss_family != AF_INET6) return {1, 1};
  const in6_addr& a = v6(ep);
  if (IN6_IS_ADDR_LOOPBACK(&a)) return {50, 0};
  if (IN6_IS_ADDR_V4MAPPED(&a)) return {35, 4};
  if (is6to4(a)) return {30, 2};
  if (isTeredo(a)) return {5, 5};
  if (isUniqueLocal(a)) return {3, 13};
  if (IN6_IS_ADDR_V4COMPAT(&a)) return {1, 3};
  if (IN6_IS_ADDR_SITELOCAL(&a)) return {1, 11};
  if (is6bone(a)) return {1, 12};
  return {40, 1};
}

// Counts equal leading bits. For 2001:db8:: and 2001:db9:: the first three bytes agree and the
// fourth differs by 0x01, so the result is 3 * 8 + 7 = 31.
int commonPrefixLength(const in6_addr& a, const in6_addr& b) {
  for (int i = 0; i < 16; ++i) {
    const unsigned x = a.s6_addr[i] ^ b.s6_addr[i];
    if (x == 0) continue;
    int bit = 0;
    while ((x & (0x80u >> bit)) == 0) ++bit;
    return i * 8 + bit;
  }
  return 128;
}

// `destination` points into the vector given to orderByPreference, which must not change while
// candidates are in use. `source` has meaning only when `hasSource` is set, and `listed` is the
// original index that settles ties.
struct Candidate {
  const Endpoint* destination;
  bool hasSource;
  Endpoint source;
  size_t listed;
};

// Negative when `a` comes first.
int compare(const Candidate& a, const Candidate& b) {
  // Rule 1: avoid unusable destinations.
  if (a.hasSource != b.hasSource) return int{b.hasSource} - int{a.hasSource};
  // Rule 2: prefer matching scope.
  const int scopeA = scopeOf(*a.destination);
  const int scopeB = scopeOf(*b.destination);
  // Past rule 1 either both have a source or both lack one. A missing source counts as node-local,
  // so an unreachable global destination does not match.
  const bool scopeMatchA = (a.hasSource ? scopeOf(a.source) : kScopeNodeLocal) == scopeA;
  const bool scopeMatchB = (b.hasSource ? scopeOf(b.source) : kScopeNodeLocal) == scopeB;
  if (scopeMatchA != scopeMatchB) return int{scopeMatchB} - int{scopeMatchA};
  // Rule 5: prefer matching label.
  const Policy policyA = policyOf(*a.destination);
  const Policy policyB = policyOf(*b.destination);
  const bool labelMatchA = (a.hasSource ? policyOf(a.source).label : 1) == policyA.label;
  const bool labelMatchB = (b.hasSource ? policyOf(b.source).label : 1) == policyB.label;
  if (labelMatchA != labelMatchB) return int{labelMatchB} - int{labelMatchA};
  // Rule 6: prefer higher precedence.
  if (policyA.precedence != policyB.precedence) return policyB.precedence - policyA.precedence;
  // Rule 8: prefer smaller scope.
  if (scopeA != scopeB) return scopeA - scopeB;
  // Rule 9: use the longest matching prefix (IPv6 only).
  if (a.hasSource && b.hasSource && a.destination->addr.ss_family == AF_INET6 &&
      b.destination->addr.ss_family == AF_INET6) {
    const int prefixA = commonPrefixLength(v6(a.source), v6(*a.destination));
    const int prefixB = commonPrefixLength(v6(b.source), v6(*b.destination));
    if (prefixA != prefixB) return prefixB - prefixA;
  }
  // Rule 10: leave the order unchanged.
  return static_cast<int>(a.listed) - static_cast<int>(b.listed);
}

}  // namespace

SourceAddress probeSourceAddress(const Endpoint& destination) {
  const int family = destination.addr.ss_family;
  if (family != AF_INET && family != AF_INET6) return {};
  UniqueFd sock(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!sock.valid()) {
    // A host without this address family only makes the destination unusable. Other errors, such
    // as running out of descriptors, say nothing about the destination and stop the sorting.
    return {errno == EAFNOSUPPORT ? SourceAddress::Found::no : SourceAddress::Found::failed, {}};
  }
  const socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  int rc;
  do {
    rc = ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&destination.addr), len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {};
  SourceAddress found{SourceAddress::Found::yes, {}};
  // getsockname takes the buffer's capacity in `len` and writes the address's real size back.
  found.address.len = sizeof(found.address.addr);
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&found.address.addr),
                    &found.address.len) != 0) {
    return {SourceAddress::Found::failed, {}};
  }
  return found;
}

void orderByPreference(std::vector<Endpoint>& endpoints, const SourceProbe& probe) {
  // One address has no order to find: no source probe (a socket, a connect, a getsockname and
  // a close) for the common name with a single address.
  if (endpoints.size() < 2) return;
  std::vector<Candidate> candidates;
  candidates.reserve(endpoints.size());
  for (size_t i = 0; i < endpoints.size(); ++i) {
    SourceAddress source = probe(endpoints[i]);
    // Nothing has been written to `endpoints` yet, so returning here keeps the caller's order.
    if (source.found == SourceAddress::Found::failed) return;
    candidates.push_back(
        Candidate{&endpoints[i], source.found == SourceAddress::Found::yes, source.address, i});
  }
  // std::sort is not stable; equal candidates keep their listed order because compare falls back
  // on `listed`.
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return compare(a, b) < 0; });
  // The copies go to a second vector because the candidates still point into `endpoints`.
  std::vector<Endpoint> ordered;
  ordered.reserve(endpoints.size());
  for (const Candidate& c : candidates) ordered.push_back(*c.destination);
  endpoints = std::move(ordered);
}

}  // namespace common
