#pragma once
// A HostLoop for tests: a clock that moves only when told, timers fired by moving it, lookups
// answered by the test, and the readiness of real sockets delivered by poll(2).
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/keys.hpp"
#include "core/host.hpp"
#include "core/host_loop.hpp"

namespace vorn::testing {

class FakeHostLoop : public HostLoop {
 public:
  struct Lookup {
    uint64_t id;
    std::string host;
    uint16_t port;
  };

  Timestamp now() override {
    Timestamp t;
    t.mono = mono_;
    t.wall = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50) +
             (mono_ - Clock::time_point{});
    t.isZero = false;
    return t;
  }
  void watch(uint64_t, int fd, uint32_t events) override {
    watched_[fd] = events;
    watches.push_back(fd);
  }
  void changeWatch(uint64_t id, int fd, uint32_t events) override {
    changes.push_back(fd);
    watch(id, fd, events);
  }
  void unwatch(int fd) override { watched_.erase(fd); }
  void setTimer(uint64_t, TimerKind kind, Clock::time_point when) override { timers_[kind] = when; }
  void cancelTimer(uint64_t, TimerKind kind) override { timers_.erase(kind); }
  void resolve(uint64_t id, const std::string& host, uint16_t port) override {
    lookups.push_back(Lookup{id, host, port});
  }
  const common::Expected<common::SshKey, common::KeyError>& parsedKey(
      const std::shared_ptr<const std::string>& bytes) override {
    if (!key_) key_.emplace(common::parsePrivateKey(*bytes));
    return *key_;
  }

  // Moves the clock by `d`, firing on `host` every timer that comes due, in time order.
  void advance(Host& host, std::chrono::nanoseconds d) {
    const Clock::time_point until = mono_ + d;
    for (;;) {
      std::optional<std::pair<Clock::time_point, TimerKind>> next;
      for (auto& [kind, when] : timers_) {
        if (when <= until && (!next || when < next->first)) next = {when, kind};
      }
      if (!next) break;
      mono_ = next->first;
      timers_.erase(next->second);
      host.onTimer(next->second);
    }
    mono_ = until;
  }

  std::optional<Clock::time_point> timer(TimerKind kind) const {
    auto it = timers_.find(kind);
    if (it == timers_.end()) return std::nullopt;
    return it->second;
  }

  // The descriptors still watched. A closed descriptor leaves the watch by itself, as with
  // epoll; one still open and still listed after its host ended is a leak.
  std::map<int, uint32_t> watched() {
    for (auto it = watched_.begin(); it != watched_.end();) {
      it = fcntl(it->first, F_GETFD) < 0 ? watched_.erase(it) : std::next(it);
    }
    return watched_;
  }

  // Delivers the readiness of the watched sockets to `host` until `done` holds or `limitMs` of
  // real time have passed (a safety net, far above what any step takes); the clock stands still.
  bool pumpUntil(Host& host, const std::function<bool()>& done, int limitMs = 10'000) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::vector<pollfd> fds;
      for (auto& [fd, events] : watched()) {
        short want = 0;
        if (events & EPOLLIN) want |= POLLIN;
        if (events & EPOLLOUT) want |= POLLOUT;
        if (events & EPOLLRDHUP) want |= POLLRDHUP;
        fds.push_back(pollfd{fd, want, 0});
      }
      if (::poll(fds.data(), fds.size(), 5) <= 0) continue;
      for (auto& p : fds) {
        if (p.revents == 0) continue;
        uint32_t ev = 0;
        if (p.revents & POLLIN) ev |= EPOLLIN;
        if (p.revents & POLLOUT) ev |= EPOLLOUT;
        if (p.revents & POLLERR) ev |= EPOLLERR;
        if (p.revents & POLLHUP) ev |= EPOLLHUP;
        if (p.revents & POLLRDHUP) ev |= EPOLLRDHUP;
        host.onIo(p.fd, ev);
        if (done()) return true;
      }
    }
    return true;
  }

  std::vector<Lookup> lookups;
  // Every descriptor given to watch or changeWatch, in the order of the calls.
  std::vector<int> watches;
  // Every descriptor given to changeWatch.
  std::vector<int> changes;

 private:
  Clock::time_point mono_ = Clock::time_point{} + std::chrono::hours(1000);
  std::map<int, uint32_t> watched_;
  std::map<TimerKind, Clock::time_point> timers_;
  std::optional<common::Expected<common::SshKey, common::KeyError>> key_;
};

}  // namespace vorn::testing
