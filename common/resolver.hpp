#pragma once
// Name resolution driven by an event loop: c-ares reads /etc/hosts, /etc/nsswitch.conf and
// /etc/resolv.conf as the system's resolver does, and its queries run on sockets that the
// owning loop watches. Every lookup is in flight on its own from the moment it is asked for,
// so a host's dial limit never runs while it waits behind other hosts' lookups, and no thread
// is added however many hosts there are.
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

struct ares_addrinfo;
struct ares_channeldata;

namespace common {

class Resolver {
 public:
  // The resolver wants `fd` watched for reading and/or writing; both false: forget it.
  using SocketWatch = std::function<void(int fd, bool read, bool write)>;
  // The endpoints of a name (the port set), or the whole "dial tcp: lookup ..." text.
  using Callback = std::function<void(std::vector<Endpoint> endpoints, std::string error)>;

  // Reads the system's resolver configuration. The error is c-ares' reason.
  static Expected<std::unique_ptr<Resolver>> create(SocketWatch watch);
  // Lookups still pending end without their callbacks.
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Starts looking `host` up. `cb` runs once, from onSocket or onTimer, or before resolve
  // returns when the answer needs no query (a name from /etc/hosts, an unusable name).
  void resolve(const std::string& host, uint16_t port, Callback cb);
  // A watched socket is ready.
  void onSocket(int fd, bool readable, bool writable);
  // When onTimer is due next (retransmissions, the resolver's own time limits); none when no
  // lookup is pending.
  std::optional<std::chrono::steady_clock::time_point> nextTimer() const;
  void onTimer();
  size_t pending() const { return pending_; }

 private:
  struct Query;
  explicit Resolver(SocketWatch watch);
  static void onSocketState(void* self, int fd, int readable, int writable);
  static void onAddrInfo(void* query, int status, int timeouts, ares_addrinfo* res);

  SocketWatch watch_;
  ares_channeldata* channel_ = nullptr;
  size_t pending_ = 0;
  bool destroying_ = false;
};

// The reason after "dial tcp: lookup HOST: " for a c-ares status.
std::string lookupReason(int aresStatus);

}  // namespace common
