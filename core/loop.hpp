#pragma once
// Event loops that drive the hosts: a few threads, each waiting in epoll on its hosts' sockets,
// its resolver's sockets, its own wake-up eventfd and its nearest timer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/dial.hpp"
#include "common/expected.hpp"
#include "common/fd.hpp"
#include "common/resolver.hpp"
#include "common/ssh_handles.hpp"
#include "core/host.hpp"
#include "core/host_loop.hpp"
#include "core/result.hpp"

namespace vorn {

// What the loops report to the run that owns them; called on a loop thread.
class LoopOwner {
 public:
  virtual ~LoopOwner() = default;
  // A host's one record.
  virtual void hostFinished(result record) = 0;
  // The moment asked for with Loop::wakeAt has come.
  virtual void wakeUp() = 0;
};

class Loop final : public HostLoop {
 public:
  // A host to start: its number, its entry as listed, the moment it was admitted.
  struct Start {
    uint64_t id;
    std::string address;
    Timestamp startTime;
  };

  // Opens the loop's epoll set and wake-up eventfd and starts its thread; a refusal of any of
  // them (a descriptor or thread limit) is the error, e.g. "eventfd: too many open files".
  // `nameSources` is the run's, shared by every loop's resolver.
  static common::Expected<std::unique_ptr<Loop>> create(
      std::shared_ptr<const HostSettings> settings, LoopOwner& owner,
      std::shared_ptr<const common::NameSources> nameSources);
  ~Loop() override;
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Any thread: start a host on this loop.
  void submit(Start host);
  // Any thread: call the owner's wakeUp at `when` (one such moment at a time).
  void wakeAt(Clock::time_point when);
  // Any thread: the run was cancelled; every host here, and every one still to come, ends as
  // killed.
  void cancel();
  // Any thread: the observer has room again; every host here whose output it held reads on.
  void resumeHeldOutput();
  // Number of hosts placed here and not yet finished.
  size_t load() const { return load_.load(std::memory_order_relaxed); }

  // HostLoop, for the hosts on this loop's thread.
  Timestamp now() override { return Timestamp::now(); }
  void watch(uint64_t id, int fd, uint32_t events) override;
  void changeWatch(uint64_t id, int fd, uint32_t events) override;
  void unwatch(int fd) override;
  void setTimer(uint64_t id, TimerKind kind, Clock::time_point when) override;
  void cancelTimer(uint64_t id, TimerKind kind) override;
  void resolve(uint64_t id, const std::string& host, uint16_t port) override;
  // Parsing derives the public key (a scalar multiplication), an eighth of a host's CPU if done
  // per host, and a libssh key is never shared between threads, so each loop parses its own.
  const common::Expected<common::SshKey, common::KeyError>& parsedKey(
      const std::shared_ptr<const std::string>& bytes) override;

 private:
  struct Resolved {
    uint64_t id;
    std::vector<common::Endpoint> endpoints;
    std::optional<common::LookupFailure> failure;
  };
  // What other threads hand to the loop.
  struct Inbox {
    std::mutex mu;
    std::vector<Start> hosts;
    std::optional<Clock::time_point> wakeAt;
    common::UniqueFd wake;
    void ring() const;
  };

  Loop(std::shared_ptr<const HostSettings> settings, LoopOwner& owner);
  void threadMain();
  void drainInbox();
  void fireTimers();
  void reap(uint64_t id);
  int nextTimeoutMs() const;
  void watchResolverSocket(int fd, bool read, bool write);
  void deliverResolved();

  std::shared_ptr<const HostSettings> settings_;
  LoopOwner& owner_;
  common::UniqueFd epoll_;
  // This loop's own resolver; when the system's configuration cannot be read, the reason,
  // which every name looked up here then fails with.
  std::unique_ptr<common::Resolver> resolver_;
  std::string resolverError_;
  std::vector<Resolved> resolved_;  // answers not yet handed to their hosts
  Inbox inbox_;
  std::optional<Clock::time_point> wakeAt_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> resumeOutput_{false};
  std::atomic<bool> stop_{false};
  std::atomic<size_t> load_{0};
  // Declared before hosts_, so that the hosts, which borrow the key, go first.
  std::shared_ptr<const std::string> keyBytes_;
  std::optional<common::Expected<common::SshKey, common::KeyError>> key_;
  std::unordered_map<uint64_t, std::unique_ptr<Host>> hosts_;
  std::set<std::tuple<Clock::time_point, uint64_t, TimerKind>> timers_;
  std::unordered_map<uint64_t, std::vector<std::pair<Clock::time_point, TimerKind>>> timersOf_;
  std::thread thread_;
};

}  // namespace vorn
