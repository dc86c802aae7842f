#pragma once
// Event loops that drive the hosts' state machines: a few threads, each waiting in epoll on
// its hosts' sockets, its own wake-up eventfd and its nearest timer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/dial.hpp"
#include "common/resolver.hpp"
#include "common/expected.hpp"
#include "common/fd.hpp"
#include "common/ssh_handles.hpp"
#include "vorn/executor.hpp"

namespace vorn {

class Loop {
 public:
  using Clock = std::chrono::steady_clock;
  enum class timerKind { dial, deadline };

  // Opens the loop's epoll set and wake-up eventfd and starts its thread; a refusal of any of
  // them (a descriptor or thread limit) is the error, e.g. "eventfd: too many open files".
  static common::Expected<std::unique_ptr<Loop>> create();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Any thread: hand a host to this loop.
  void submit(std::unique_ptr<executor> host);
  // Any thread: the run was cancelled; every host still here ends as killed.
  void cancel();
  // Number of hosts placed here and not yet finished.
  size_t load() const { return load_.load(std::memory_order_relaxed); }

  // Loop thread only, for the hosts' state machines.
  void watch(uint64_t id, int fd, uint32_t events, bool add);
  void unwatch(int fd);
  void setTimer(uint64_t id, timerKind kind, Clock::time_point when);
  void cancelTimer(uint64_t id, timerKind kind);
  void cancelTimers(uint64_t id);
  // Looks `host` up for the host `id`, which hears of it through onResolved, never before
  // this returns.
  void resolve(uint64_t id, const std::string& host, uint16_t port);
  // The run's private key, parsed on first use and lent to this loop's hosts: parsing derives the
  // public key (a scalar multiplication), an eighth of a host's CPU if done per host, and a libssh
  // key is never shared between threads, so each loop parses its own.
  const common::Expected<common::SshKey>& parsedKey(
      const std::shared_ptr<const std::string>& bytes);

 private:
  struct Resolved {
    uint64_t id;
    std::vector<common::Endpoint> endpoints;
    std::string error;
  };
  using Message = std::unique_ptr<executor>;
  struct Inbox {
    std::mutex mu;
    std::vector<Message> messages;
    common::UniqueFd wake;
    void post(Message m);
  };

  Loop();
  void threadMain();
  void drainInbox();
  void fireTimers();
  void reap(uint64_t id);
  int nextTimeoutMs() const;
  void watchResolverSocket(int fd, bool read, bool write);
  void deliverResolved();

  common::UniqueFd epoll_;
  // This loop's own resolver; when the system's configuration cannot be read, the reason,
  // which every name looked up here then fails with.
  std::unique_ptr<common::Resolver> resolver_;
  std::string resolverError_;
  std::vector<Resolved> resolved_;  // answers not yet handed to their hosts
  std::shared_ptr<Inbox> inbox_;
  std::atomic<bool> cancelled_{false};
  bool cancelSeen_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> load_{0};
  // Declared before hosts_, so that the hosts borrowing the key go first.
  std::shared_ptr<const std::string> keyBytes_;
  std::optional<common::Expected<common::SshKey>> key_;
  std::unordered_map<uint64_t, std::unique_ptr<executor>> hosts_;
  std::set<std::tuple<Clock::time_point, uint64_t, timerKind>> timers_;
  std::unordered_map<uint64_t, std::vector<std::pair<Clock::time_point, timerKind>>> timersOf_;
  std::thread thread_;
};

// The set of loops of one run.
class Engine {
 public:
  // Starts `loops` loops (at least one), or says why they could not be started.
  static common::Expected<std::unique_ptr<Engine>> create(int loops);
  ~Engine();
  // Places the host on the least loaded loop.
  void submit(std::unique_ptr<executor> host);
  void cancel();

 private:
  Engine();
  std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace vorn
