#include "common/resolver.hpp"

#include <ares.h>

#include <cctype>
#include <cstring>
#include <mutex>

namespace common {
namespace {

// ares_library_init is not thread-safe and is needed once per process.
std::once_flag libraryOnce;
int libraryStatus = ARES_SUCCESS;

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

struct AddrInfoFree {
  void operator()(ares_addrinfo* ai) const { ares_freeaddrinfo(ai); }
};

}  // namespace

struct Resolver::Query {
  Resolver* owner;
  std::string host;
  uint16_t port;
  Callback cb;
};

std::string lookupReason(int aresStatus) {
  switch (aresStatus) {
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME:
    case ARES_EBADNAME:
      return "no such host";
    case ARES_ETIMEOUT:
      return "i/o timeout";
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_EFORMERR:
    case ARES_EBADRESP:
      return "server misbehaving";
    default:
      return lowerFirst(ares_strerror(aresStatus));
  }
}

Resolver::Resolver(SocketWatch watch) : watch_(std::move(watch)) {}

Expected<std::unique_ptr<Resolver>> Resolver::create(SocketWatch watch) {
  std::call_once(libraryOnce, [] { libraryStatus = ares_library_init(ARES_LIB_INIT_ALL); });
  if (libraryStatus != ARES_SUCCESS) return Error{lowerFirst(ares_strerror(libraryStatus))};
  std::unique_ptr<Resolver> r(new Resolver(std::move(watch)));
  ares_options opts{};
  opts.sock_state_cb = &Resolver::onSocketState;
  opts.sock_state_cb_data = r.get();
  const int rc = ares_init_options(&r->channel_, &opts, ARES_OPT_SOCK_STATE_CB);
  if (rc != ARES_SUCCESS) {
    r->channel_ = nullptr;
    return Error{lowerFirst(ares_strerror(rc))};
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
    cb({}, lookupError(host, "no such host"));
    return;
  }
  auto* query = new Query{this, host, port, std::move(cb)};
  ++pending_;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ares_getaddrinfo(channel_, query->host.c_str(), nullptr, &hints, &Resolver::onAddrInfo, query);
}

void Resolver::onAddrInfo(void* arg, int status, int, ares_addrinfo* res) {
  std::unique_ptr<Query> query(static_cast<Query*>(arg));
  std::unique_ptr<ares_addrinfo, AddrInfoFree> owned(res);
  Resolver& self = *query->owner;
  --self.pending_;
  if (status == ARES_EDESTRUCTION || self.destroying_) return;
  std::vector<Endpoint> endpoints;
  if (status == ARES_SUCCESS && res != nullptr) {
    for (ares_addrinfo_node* n = res->nodes; n != nullptr; n = n->ai_next) {
      if (n->ai_addr == nullptr || n->ai_addrlen > sizeof(sockaddr_storage)) continue;
      Endpoint ep;
      std::memcpy(&ep.addr, n->ai_addr, n->ai_addrlen);
      ep.len = n->ai_addrlen;
      setEndpointPort(ep, query->port);
      endpoints.push_back(ep);
    }
  }
  std::string error;
  if (status != ARES_SUCCESS) {
    error = lookupError(query->host, lookupReason(status));
  } else if (endpoints.empty()) {
    error = lookupError(query->host, "no such host");
  }
  query->cb(std::move(endpoints), std::move(error));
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

void Resolver::onTimer() { ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD); }

}  // namespace common
