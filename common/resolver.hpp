#pragma once
// Name resolution driven by an event loop, in the order the system's configuration gives
// (resolv.conf, nsswitch.conf or host.conf, as c-ares reads them): the hosts database, read once
// per run for the run's names (NameSources), answers without a query; DNS is asked through
// c-ares, whose queries run on sockets that the owning loop watches. Every lookup is in flight
// on its own from the moment it is asked for, so a host's dial limit never runs while it waits
// behind other hosts' lookups, and no thread is added however many hosts there are. Nothing a
// lookup does grows with the size of a file of the system.
//
// One Resolver belongs to one thread: every call, and every callback, happens on it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dial.hpp"
#include "common/expected.hpp"
#include "common/name_sources.hpp"

struct ares_addrinfo;
struct ares_channeldata;

namespace common {

class Resolver {
 public:
  // The resolver wants `fd` watched for reading and/or writing; both false: forget it.
  using SocketWatch = std::function<void(int fd, bool read, bool write)>;
  // The endpoints of a name (the port set), or why there are none.
  using Callback =
      std::function<void(std::vector<Endpoint> endpoints, std::optional<LookupFailure> failure)>;

  // Reads the system's DNS configuration; `sources` (never null) is shared with the other
  // loops. `dnsServers`, in c-ares' list form ("127.0.0.1:5353,[::1]:53"), replaces the
  // configuration's servers when not empty. The error is c-ares' reason, as c-ares words it.
  static Expected<std::unique_ptr<Resolver>> create(SocketWatch watch,
                                                    std::shared_ptr<const NameSources> sources,
                                                    const std::string& dnsServers = {});
  // Lookups still pending end without their callbacks.
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Starts looking `host` up. `cb` runs once, from onSocket or onTimer, or before resolve
  // returns when the answer needs no query (a name from the hosts database, an unusable name).
  void resolve(const std::string& host, uint16_t port, Callback cb);
  // A watched socket is ready.
  void onSocket(int fd, bool readable, bool writable);
  // When onTimer is due next (retransmissions, the resolver's own time limits); none when no
  // query is pending.
  std::optional<std::chrono::steady_clock::time_point> nextTimer() const;
  void onTimer();
  // Queries in flight.
  size_t pending() const { return pending_; }

 private:
  struct Query;
  Resolver(SocketWatch watch, std::shared_ptr<const NameSources> sources);
  // Tries the sources after the ones `query` has been through; `status` is the failure so far.
  void nextSource(std::unique_ptr<Query> query, int status);
  std::optional<std::vector<Endpoint>> fromHostsDatabase(const std::string& name) const;
  void askDns(std::unique_ptr<Query> query);
  static void onSocketState(void* self, int fd, int readable, int writable);
  static void onAddrInfo(void* query, int status, int timeouts, ares_addrinfo* res);

  SocketWatch watch_;
  std::shared_ptr<const NameSources> sources_;
  ares_channeldata* channel_ = nullptr;
  size_t pending_ = 0;
  bool destroying_ = false;
};

// The failure of looking `host` up that a c-ares status stands for.
LookupFailure lookupFailureOf(std::string host, int aresStatus);

}  // namespace common
