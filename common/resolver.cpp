#include "common/resolver.hpp"

#include <ares.h>
#include <netinet/in.h>

#include <cstring>
#include <string_view>

#include "common/address_order.hpp"
#include "common/ares_library.hpp"
#include "common/folded_names.hpp"

namespace common {
namespace {

struct AddrInfoFree {
  void operator()(ares_addrinfo* ai) const { ares_freeaddrinfo(ai); }
};

// The status a lookup ends with when no source answers and none failed otherwise.
constexpr int kNoSourceAnswered = ARES_ECONNREFUSED;

bool endsWithCaseless(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && foldCase(s.substr(s.size() - suffix.size())) == suffix;
}

// Names c-ares answers before consulting any source: .onion names (never found) and what its
// address reader takes for an IPv6 address.
bool caresAnswersAlone(const std::string& host, const std::string& name) {
  if (endsWithCaseless(host, ".onion") || endsWithCaseless(host, ".onion.")) return true;
  in6_addr a6{};
  return ares_inet_pton(AF_INET6, name.c_str(), &a6) == 1;
}

// A name of digits and exactly three dots that c-ares' IPv4 reader takes, though getaddrinfo
// did not (an octet "08"): c-ares keeps that address and goes on to its sources, so every
// answer for the name starts with it.
std::optional<Endpoint> caresDottedAddress(const std::string& name) {
  int dots = 0;
  for (char c : name) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  in_addr a4{};
  if (dots != 3 || ares_inet_pton(AF_INET, name.c_str(), &a4) != 1) return std::nullopt;
  return endpointOf(a4);
}

// DNS did not give the name's addresses: it does not know the name, or it could not be asked or
// did not answer properly (unreachable, late, failing). The sources after it may still know it,
// as glibc's "hosts: dns files" goes on to the file on all of these (c-ares itself goes on only
// after "no such name"). The resolver's own faults (no memory, a name it cannot send) end the
// lookup.
bool dnsGaveNoAnswer(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ECONNREFUSED:
    case ARES_ETIMEOUT:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_ENOTIMP:
    case ARES_EFORMERR:
    case ARES_EBADRESP:
      return true;
    default:
      return false;
  }
}

// What c-ares answers for "localhost" when the hosts database does not list it (RFC 6761 6.3).
std::vector<Endpoint> loopbackEndpoints() {
  in_addr v4{};
  v4.s_addr = htonl(INADDR_LOOPBACK);
  return {endpointOf(in6addr_loopback), endpointOf(v4)};
}

}  // namespace

struct Resolver::Query {
  Resolver* owner;
  std::string host;  // as asked, for the failure
  std::string name;  // as looked up: the alias, if HOSTALIASES gives one
  uint16_t port;
  Callback cb;
  size_t sourcesTried = 0;  // a prefix of NameSources::order

  void answer(std::vector<Endpoint> endpoints) {
    if (endpoints.empty()) {
      return cb({}, LookupFailure{host, LookupFailure::Reason::noSuchHost, {}});
    }
    for (Endpoint& ep : endpoints) setEndpointPort(ep, port);
    cb(std::move(endpoints), std::nullopt);
  }
  void fail(int status) { cb({}, lookupFailureOf(host, status)); }
};

LookupFailure lookupFailureOf(std::string host, int aresStatus) {
  using Reason = LookupFailure::Reason;
  switch (aresStatus) {
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME:
    case ARES_EBADNAME:
      return {std::move(host), Reason::noSuchHost, {}};
    case ARES_ETIMEOUT:
      return {std::move(host), Reason::timedOut, {}};
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_EFORMERR:
    case ARES_EBADRESP:
      return {std::move(host), Reason::serverMisbehaving, {}};
    default:
      return {std::move(host), Reason::resolverFailed, ares_strerror(aresStatus)};
  }
}

Resolver::Resolver(SocketWatch watch, std::shared_ptr<const NameSources> sources)
    : watch_(std::move(watch)), sources_(std::move(sources)) {}

Expected<std::unique_ptr<Resolver>> Resolver::create(SocketWatch watch,
                                                     std::shared_ptr<const NameSources> sources,
                                                     const std::string& dnsServers) {
  if (const int rc = initAresLibrary(); rc != ARES_SUCCESS) return Error{ares_strerror(rc)};
  std::unique_ptr<Resolver> r(new Resolver(std::move(watch), std::move(sources)));
  ares_options opts{};
  opts.sock_state_cb = &Resolver::onSocketState;
  opts.sock_state_cb_data = r.get();
  // The channel only ever asks DNS: the hosts database and the aliases were read once for the
  // run, and c-ares would read each file again for every lookup.
  char dnsOnly[] = "b";
  opts.lookups = dnsOnly;
  opts.flags = ARES_FLAG_NOALIASES;
  const int rc = ares_init_options(&r->channel_, &opts,
                                   ARES_OPT_SOCK_STATE_CB | ARES_OPT_LOOKUPS | ARES_OPT_FLAGS);
  if (rc != ARES_SUCCESS) {
    r->channel_ = nullptr;
    return Error{ares_strerror(rc)};
  }
  if (!dnsServers.empty()) {
    if (const int set = ares_set_servers_ports_csv(r->channel_, dnsServers.c_str());
        set != ARES_SUCCESS) {
      return Error{ares_strerror(set)};
    }
  }
  return r;
}

Resolver::~Resolver() {
  // The owner is going away: its sockets close with the channel, nobody waits for answers.
  destroying_ = true;
  if (channel_ != nullptr) ares_destroy(channel_);
}

void Resolver::resolve(const std::string& host, uint16_t port, Callback cb) {
  if (host.empty() || host.find('\0') != std::string::npos) {
    cb({}, LookupFailure{host, LookupFailure::Reason::noSuchHost, {}});
    return;
  }
  auto query = std::make_unique<Query>(Query{this, host, host, port, std::move(cb)});
  // Only a name without a dot has an alias.
  if (host.find('.') == std::string::npos) {
    if (const std::string* alias = sources_->aliases.find(host)) {
      query->name = *alias;
    } else if (sources_->aliases.failed) {
      return query->fail(ARES_EFILE);
    }
  }
  if (caresAnswersAlone(host, query->name)) {
    query->sourcesTried = sources_->order.size();
    return askDns(std::move(query));
  }
  nextSource(std::move(query), kNoSourceAnswered);
}

void Resolver::nextSource(std::unique_ptr<Query> query, int status) {
  const std::string& order = sources_->order;
  while (query->sourcesTried < order.size()) {
    const char source = order[query->sourcesTried++];
    if (source == 'f') {
      if (auto endpoints = fromHostsDatabase(query->name)) {
        return query->answer(std::move(*endpoints));
      }
    } else if (source == 'b') {
      // RFC 6761 6.3: "localhost" is never sent to a DNS server.
      if (query->name != "localhost") return askDns(std::move(query));
    } else {
      break;
    }
  }
  query->fail(status);
}

std::optional<std::vector<Endpoint>> Resolver::fromHostsDatabase(const std::string& name) const {
  std::vector<Endpoint> endpoints;
  if (const std::vector<Endpoint>* listed = sources_->hosts.find(name)) {
    if (auto dotted = caresDottedAddress(name)) endpoints.push_back(*dotted);
    endpoints.insert(endpoints.end(), listed->begin(), listed->end());
  } else if (name == "localhost" && sources_->hosts.opened) {
    endpoints = loopbackEndpoints();
  } else {
    return std::nullopt;
  }
  orderByPreference(endpoints);
  return endpoints;
}

void Resolver::askDns(std::unique_ptr<Query> query) {
  ++pending_;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  Query* q = query.release();
  ares_getaddrinfo(channel_, q->name.c_str(), nullptr, &hints, &Resolver::onAddrInfo, q);
}

void Resolver::onAddrInfo(void* arg, int status, int, ares_addrinfo* res) {
  std::unique_ptr<Query> query(static_cast<Query*>(arg));
  std::unique_ptr<ares_addrinfo, AddrInfoFree> owned(res);
  Resolver& self = *query->owner;
  --self.pending_;
  if (status == ARES_EDESTRUCTION || self.destroying_) return;
  if (dnsGaveNoAnswer(status)) return self.nextSource(std::move(query), status);
  if (status != ARES_SUCCESS) return query->fail(status);
  std::vector<Endpoint> endpoints;
  for (ares_addrinfo_node* n = res != nullptr ? res->nodes : nullptr; n != nullptr;
       n = n->ai_next) {
    if (n->ai_addr == nullptr || n->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint ep;
    std::memcpy(&ep.addr, n->ai_addr, n->ai_addrlen);
    ep.len = n->ai_addrlen;
    endpoints.push_back(ep);
  }
  query->answer(std::move(endpoints));
}

void Resolver::onSocketState(void* self, int fd, int readable, int writable) {
  auto* r = static_cast<Resolver*>(self);
  if (r->destroying_) return;  // closing the socket takes it out of any epoll set
  r->watch_(fd, readable != 0, writable != 0);
}

void Resolver::onSocket(int fd, bool readable, bool writable) {
  ares_process_fd(channel_, readable ? fd : ARES_SOCKET_BAD, writable ? fd : ARES_SOCKET_BAD);
}

std::optional<std::chrono::steady_clock::time_point> Resolver::nextTimer() const {
  if (pending_ == 0) return std::nullopt;
  timeval tv{};
  if (ares_timeout(channel_, nullptr, &tv) == nullptr) return std::nullopt;
  return std::chrono::steady_clock::now() + std::chrono::seconds(tv.tv_sec) +
         std::chrono::microseconds(tv.tv_usec);
}

void Resolver::onTimer() {
  ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

}  // namespace common
