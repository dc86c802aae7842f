#include "core/loop.hpp"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/keys.hpp"
#include "common/os_error.hpp"

namespace vorn {
namespace {
constexpr uint64_t kWakeId = 0;  // hosts are numbered from 1
// Resolver sockets carry their descriptor under this bit; host numbers never reach it.
constexpr uint64_t kResolverTag = uint64_t{1} << 63;
// A host's socket carries the host's number in the low half and the descriptor above it (below
// the resolver's bit), so that a host racing several sockets hears which one is ready. Host
// numbers are positions in the address list, far below 2^32.
uint64_t hostTag(uint64_t id, int fd) {
  return id | uint64_t{static_cast<uint32_t>(fd)} << 32;
}
uint64_t hostOf(uint64_t tag) {
  return tag & 0xffffffffu;
}
int fdOf(uint64_t tag) {
  return static_cast<int>(tag >> 32);
}
}  // namespace

void Loop::Inbox::ring() const {
  uint64_t one = 1;
  ssize_t n = ::write(wake.get(), &one, sizeof one);
  (void)n;  // the counter saturating still leaves the loop woken
}

Loop::Loop(std::shared_ptr<const HostSettings> settings, LoopOwner& owner)
    : settings_(std::move(settings)), owner_(owner) {}

common::Expected<std::unique_ptr<Loop>> Loop::create(
    std::shared_ptr<const HostSettings> settings, LoopOwner& owner,
    std::shared_ptr<const common::NameSources> nameSources) {
  std::unique_ptr<Loop> loop(new Loop(std::move(settings), owner));
  loop->epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  if (!loop->epoll_.valid()) return common::osError("epoll_create1", errno);
  loop->inbox_.wake.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!loop->inbox_.wake.valid()) return common::osError("eventfd", errno);
  // The resolver's sockets join the epoll set, so it comes after it. Without it, literal
  // addresses still work and every name gets the reason as its lookup error.
  Loop* self = loop.get();
  auto resolver = common::Resolver::create(
      [self](int fd, bool read, bool write) { self->watchResolverSocket(fd, read, write); },
      std::move(nameSources));
  if (resolver) {
    loop->resolver_ = std::move(*resolver);
  } else {
    loop->resolverError_ = resolver.error();
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeId;
  if (epoll_ctl(loop->epoll_.get(), EPOLL_CTL_ADD, loop->inbox_.wake.get(), &ev) != 0) {
    return common::osError("epoll_ctl", errno);
  }
  auto thread = common::startThread("event loop thread", [self] { self->threadMain(); });
  if (!thread) return common::Error{thread.error()};
  loop->thread_ = std::move(*thread);
  return loop;
}

Loop::~Loop() {
  stop_.store(true);
  inbox_.ring();
  if (thread_.joinable()) thread_.join();
}

const common::Expected<common::SshKey, common::KeyError>& Loop::parsedKey(
    const std::shared_ptr<const std::string>& bytes) {
  if (!key_ || keyBytes_ != bytes) {
    key_.emplace(common::parsePrivateKey(*bytes));
    keyBytes_ = bytes;
  }
  return *key_;
}

void Loop::submit(Start host) {
  load_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(inbox_.mu);
    inbox_.hosts.push_back(std::move(host));
  }
  inbox_.ring();
}

void Loop::wakeAt(Clock::time_point when) {
  {
    std::lock_guard lock(inbox_.mu);
    inbox_.wakeAt = when;
  }
  inbox_.ring();
}

void Loop::cancel() {
  cancelled_.store(true);
  inbox_.ring();
}

void Loop::resumeHeldOutput() {
  resumeOutput_.store(true);
  inbox_.ring();
}

namespace {
// `first` is the operation expected to succeed; the other one is the fallback for a descriptor
// that is (ADD) or is not (MOD) in the set after all.
void control(int epoll, int fd, epoll_event& ev, int first) {
  if (epoll_ctl(epoll, first, fd, &ev) == 0) return;
  if (first == EPOLL_CTL_ADD && errno == EEXIST) {
    epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &ev);
  } else if (first == EPOLL_CTL_MOD && errno == ENOENT) {
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
  }
}
}  // namespace

void Loop::watch(uint64_t id, int fd, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = hostTag(id, fd);
  control(epoll_.get(), fd, ev, EPOLL_CTL_ADD);
}

void Loop::changeWatch(uint64_t id, int fd, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = hostTag(id, fd);
  control(epoll_.get(), fd, ev, EPOLL_CTL_MOD);
}

void Loop::unwatch(int fd) {
  epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void Loop::setTimer(uint64_t id, TimerKind kind, Clock::time_point when) {
  cancelTimer(id, kind);
  timers_.emplace(when, id, kind);
  timersOf_[id].emplace_back(when, kind);
}

void Loop::cancelTimer(uint64_t id, TimerKind kind) {
  auto it = timersOf_.find(id);
  if (it == timersOf_.end()) return;
  auto& mine = it->second;
  for (auto t = mine.begin(); t != mine.end();) {
    if (t->second == kind) {
      timers_.erase({t->first, id, kind});
      t = mine.erase(t);
    } else {
      ++t;
    }
  }
  if (mine.empty()) timersOf_.erase(it);
}

void Loop::resolve(uint64_t id, const std::string& host, uint16_t port) {
  if (!resolver_) {
    common::LookupFailure failure{host, common::LookupFailure::Reason::resolverFailed,
                                  resolverError_};
    resolved_.push_back(Resolved{id, {}, std::move(failure)});
    return;
  }
  // Answers found without a query arrive before resolve returns, in the middle of the host's
  // own step: they wait in resolved_ until the loop hands them over.
  resolver_->resolve(
      host, port,
      [this, id](std::vector<common::Endpoint> eps, std::optional<common::LookupFailure> failure) {
        resolved_.push_back(Resolved{id, std::move(eps), std::move(failure)});
      });
}

void Loop::watchResolverSocket(int fd, bool read, bool write) {
  if (!read && !write) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    return;
  }
  epoll_event ev{};
  ev.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
  ev.data.u64 = kResolverTag | static_cast<uint32_t>(fd);
  control(epoll_.get(), fd, ev, EPOLL_CTL_MOD);
}

void Loop::deliverResolved() {
  while (!resolved_.empty()) {
    std::vector<Resolved> batch;
    batch.swap(resolved_);
    for (auto& r : batch) {
      auto it = hosts_.find(r.id);
      if (it == hosts_.end()) continue;  // the host ended while its name was being looked up
      it->second->onResolved(std::move(r.endpoints), r.failure);
      reap(r.id);
    }
  }
}

int Loop::nextTimeoutMs() const {
  if (!resolved_.empty()) return 0;
  std::optional<Clock::time_point> next = wakeAt_;
  if (!timers_.empty()) {
    auto t = std::get<0>(*timers_.begin());
    if (!next || t < *next) next = t;
  }
  if (resolver_) {
    if (auto r = resolver_->nextTimer(); r && (!next || *r < *next)) next = *r;
  }
  if (!next) return -1;
  auto wait = *next - Clock::now();
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 60'000));
}

void Loop::reap(uint64_t id) {
  auto it = hosts_.find(id);
  if (it == hosts_.end() || !it->second->finished()) return;
  auto timers = timersOf_.find(id);
  if (timers != timersOf_.end()) {
    for (auto& [when, kind] : timers->second) timers_.erase({when, id, kind});
    timersOf_.erase(timers);
  }
  hosts_.erase(it);
  load_.fetch_sub(1, std::memory_order_relaxed);
}

void Loop::drainInbox() {
  uint64_t counter;
  while (::read(inbox_.wake.get(), &counter, sizeof counter) > 0) {
  }
  std::vector<Start> starts;
  {
    std::lock_guard lock(inbox_.mu);
    starts.swap(inbox_.hosts);
    if (inbox_.wakeAt) wakeAt_ = std::exchange(inbox_.wakeAt, std::nullopt);
  }
  std::vector<uint64_t> fresh;
  fresh.reserve(starts.size());
  for (auto& s : starts) {
    hosts_.emplace(s.id,
                   std::make_unique<Host>(s.id, std::move(s.address), s.startTime, settings_, *this,
                                          [this](result r) { owner_.hostFinished(std::move(r)); }));
    fresh.push_back(s.id);
  }
  if (cancelled_.load()) {
    // Running hosts and those whose turn came after the cancellation alike: killed, and
    // nothing more is dialled.
    std::vector<uint64_t> ids;
    ids.reserve(hosts_.size());
    for (auto& [id, host] : hosts_) ids.push_back(id);
    for (uint64_t id : ids) {
      hosts_[id]->onCancel();
      reap(id);
    }
    return;
  }
  for (uint64_t id : fresh) {
    hosts_[id]->start();
    reap(id);
  }
  if (resumeOutput_.exchange(false)) {
    // Once per time the observer's room runs out, so a walk over this loop's hosts is cheap
    // beside the output that filled it.
    std::vector<uint64_t> ids;
    ids.reserve(hosts_.size());
    for (auto& [id, host] : hosts_) ids.push_back(id);
    for (uint64_t id : ids) {
      auto it = hosts_.find(id);
      if (it == hosts_.end()) continue;
      it->second->resumeOutput();
      reap(id);
    }
  }
}

void Loop::fireTimers() {
  auto now = Clock::now();
  if (wakeAt_ && *wakeAt_ <= now) {
    wakeAt_.reset();
    owner_.wakeUp();
  }
  while (!timers_.empty() && std::get<0>(*timers_.begin()) <= now) {
    auto [when, id, kind] = *timers_.begin();
    cancelTimer(id, kind);
    auto it = hosts_.find(id);
    if (it == hosts_.end()) continue;
    it->second->onTimer(kind);
    reap(id);
  }
}

void Loop::threadMain() {
  std::vector<epoll_event> events(256);
  while (!stop_.load()) {
    int n =
        epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), nextTimeoutMs());
    bool woken = false;
    for (int i = 0; i < n; ++i) {
      uint64_t id = events[i].data.u64;
      if (id == kWakeId) {
        woken = true;
        continue;
      }
      if (id & kResolverTag) {
        const uint32_t ev = events[i].events;
        resolver_->onSocket(static_cast<int>(id & 0xffffffffu),
                            (ev & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0, (ev & EPOLLOUT) != 0);
        continue;
      }
      const uint64_t host = hostOf(id);
      auto it = hosts_.find(host);
      if (it == hosts_.end()) continue;
      it->second->onIo(fdOf(id), events[i].events);
      reap(host);
    }
    if (woken) drainInbox();
    if (resolver_) {
      // Retransmissions and the resolver's own time limits.
      if (auto due = resolver_->nextTimer(); due && *due <= Clock::now()) resolver_->onTimer();
    }
    fireTimers();
    deliverResolved();
  }
  // Hosts still here at shutdown are abandoned connections; closing them ends their sessions.
  hosts_.clear();
  resolver_.reset();
}

}  // namespace vorn
