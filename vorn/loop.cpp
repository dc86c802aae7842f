/*
 * Drives hosts' state machines on a few epoll threads. Other threads hand a loop messages through
 * its locked inbox or set its atomic flags, then write to its eventfd to wake it. The loop thread
 * routes socket events, resolver answers and timers to hosts by id, and erases a host once it
 * reports finished; the host and timer tables need no lock because that thread alone works on
 * them. An engine places each host on the loop with the smallest load.
 */
#include "vorn/loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/keys.hpp"
#include "common/os_error.hpp"

namespace vorn {
namespace {
constexpr uint64_t kWakeId = 0;  // hosts are numbered from 1
}

void Loop::Inbox::post(Message m) {
  {
    std::lock_guard lock(mu);
    messages.push_back(std::move(m));
  }
  uint64_t one = 1;
  ssize_t n = ::write(wake.get(), &one, sizeof one);
  (void)n;  // the counter saturating still leaves the loop woken
}

Loop::Loop(common::Resolver& resolver)
    : resolver_(resolver), inbox_(std::make_shared<Inbox>()) {}

common::Expected<std::unique_ptr<Loop>> Loop::create(common::Resolver& resolver) {
  std::unique_ptr<Loop> loop(new Loop(resolver));
  loop->epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  if (!loop->epoll_.valid()) return common::OsError("epoll_create1", errno);
  loop->inbox_->wake.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!loop->inbox_->wake.valid()) return common::OsError("eventfd", errno);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeId;
  if (epoll_ctl(loop->epoll_.get(), EPOLL_CTL_ADD, loop->inbox_->wake.get(), &ev) != 0) {
    return common::OsError("epoll_ctl", errno);
  }
  // The thread starts last because it uses both descriptors at once. The raw pointer stays good
  // when the unique_ptr moves, and the destructor joins the thread.
  Loop* self = loop.get();
  auto thread = common::StartThread("event loop thread", [self] { self->threadMain(); });
  if (!thread) return common::Error{thread.error()};
  loop->thread_ = std::move(*thread);
  return loop;
}

Loop::~Loop() {
  // The flag is set before the wake-up, so the woken thread sees it; with no timers it would
  // otherwise sleep on.
  stop_.store(true);
  uint64_t one = 1;
  ssize_t n = ::write(inbox_->wake.get(), &one, sizeof one);
  (void)n;
  if (thread_.joinable()) thread_.join();
}

const common::Expected<common::SshKey>& Loop::parsedKey(
    const std::shared_ptr<const std::string>& bytes) {
  // Compares pointers, not key text. Keeping the shared pointer stops its address being reused for
  // other bytes. A failed parse is cached too, and a new pointer ends references to the earlier
  // key.
  if (!key_ || keyBytes_ != bytes) {
    key_.emplace(common::ParsePrivateKey(*bytes));
    keyBytes_ = bytes;
  }
  return *key_;
}

void Loop::submit(std::unique_ptr<executor> host) {
  // Counted before posting, so the decrement in reap cannot come first.
  load_.fetch_add(1, std::memory_order_relaxed);
  inbox_->post(std::move(host));
}

void Loop::cancel() {
  cancelled_.store(true);
  uint64_t one = 1;
  ssize_t n = ::write(inbox_->wake.get(), &one, sizeof one);
  (void)n;
}

void Loop::watch(uint64_t id, int fd, uint32_t events, bool add) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = id;
  epoll_ctl(epoll_.get(), add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
}

void Loop::unwatch(int fd) { epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr); }

void Loop::setTimer(uint64_t id, timerKind kind, Clock::time_point when) {
  // Two indexes kept in step: the set gives the nearest timer, the per-host list finds a host's
  // timers for cancelling.
  timers_.emplace(when, id, kind);
  timersOf_[id].emplace_back(when, kind);
}

void Loop::cancelTimer(uint64_t id, timerKind kind) {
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
}

void Loop::cancelTimers(uint64_t id) {
  auto it = timersOf_.find(id);
  if (it == timersOf_.end()) return;
  for (auto& [when, kind] : it->second) timers_.erase({when, id, kind});
  timersOf_.erase(it);
}

void Loop::resolve(uint64_t id, common::HostPort hp) {
  // An answer may arrive after the loop is gone; the weak pointer then fails to lock and the
  // answer is dropped.
  std::weak_ptr<Inbox> inbox = inbox_;
  resolver_.Resolve(std::move(hp), [inbox, id](std::vector<common::Endpoint> eps, std::string err) {
    if (auto in = inbox.lock()) in->post(Resolved{id, std::move(eps), std::move(err)});
  });
}

int Loop::nextTimeoutMs() const {
  if (timers_.empty()) return -1;
  auto wait = std::get<0>(*timers_.begin()) - Clock::now();
  // Rounds up, so 0.3 ms left waits 1 ms instead of spinning at 0. An overdue timer gives 0, and a
  // wait cut at a minute is simply computed again.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 60'000));
}

// Called after each call into a host, so a host is destroyed only once its own method has
// returned.
void Loop::reap(uint64_t id) {
  auto it = hosts_.find(id);
  if (it == hosts_.end() || !it->second->finished()) return;
  cancelTimers(id);
  hosts_.erase(it);  // closes the host's connection, if any is left
  load_.fetch_sub(1, std::memory_order_relaxed);
}

void Loop::drainInbox() {
  // The counter is emptied before the messages are taken: a post landing in between leaves the
  // eventfd readable and causes another pass. In the reverse order its wake-up could be lost.
  uint64_t counter;
  while (::read(inbox_->wake.get(), &counter, sizeof counter) > 0) {
  }
  std::vector<Message> messages;
  {
    std::lock_guard lock(inbox_->mu);
    messages.swap(inbox_->messages);
  }
  for (auto& m : messages) {
    if (auto* host = std::get_if<std::unique_ptr<executor>>(&m)) {
      uint64_t id = (*host)->id();
      // Refers to the heap object, so it survives the move into the table.
      executor& e = **host;
      hosts_.emplace(id, std::move(*host));
      if (cancelSeen_ || cancelled_.load()) {
        // Its turn came after the cancellation: reported killed, nothing is dialled.
        e.onCancel();
      } else {
        e.start(*this);
      }
      reap(id);
    } else {
      auto& r = std::get<Resolved>(m);
      auto it = hosts_.find(r.id);
      if (it == hosts_.end()) continue;  // the host ended while its name was being looked up
      it->second->onResolved(std::move(r.endpoints), std::move(r.error));
      reap(r.id);
    }
  }
  if (cancelled_.load() && !cancelSeen_) {
    cancelSeen_ = true;
    // Ids are copied first because reap erases from the table being walked.
    std::vector<uint64_t> ids;
    ids.reserve(hosts_.size());
    for (auto& [id, host] : hosts_) ids.push_back(id);
    for (uint64_t id : ids) {
      hosts_[id]->onCancel();
      reap(id);
    }
  }
}

void Loop::fireTimers() {
  auto now = Clock::now();
  while (!timers_.empty() && std::get<0>(*timers_.begin()) <= now) {
    auto [when, id, kind] = *timers_.begin();
    // Removed from both indexes before the handler runs, so the handler may set or cancel timers
    // freely.
    timers_.erase(timers_.begin());
    auto& mine = timersOf_[id];
    mine.erase(std::remove(mine.begin(), mine.end(), std::make_pair(when, kind)), mine.end());
    auto it = hosts_.find(id);
    if (it == hosts_.end()) continue;
    if (kind == timerKind::dial) {
      it->second->onDialTimer();
    } else {
      it->second->onDeadline();
    }
    reap(id);
  }
}

void Loop::threadMain() {
  std::vector<epoll_event> events(256);
  while (!stop_.load()) {
    int n = epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()),
                       nextTimeoutMs());
    bool woken = false;
    for (int i = 0; i < n; ++i) {
      uint64_t id = events[i].data.u64;
      if (id == kWakeId) {
        woken = true;
        continue;
      }
      // An earlier event in this batch may have ended the host, so its id is looked up afresh.
      auto it = hosts_.find(id);
      if (it == hosts_.end()) continue;
      it->second->onIo(events[i].events);
      reap(id);
    }
    if (woken) drainInbox();
    fireTimers();
  }
  // Hosts still here at shutdown are abandoned connections; closing them ends their sessions.
  hosts_.clear();
}

Engine::Engine() : resolver_(4) {}

common::Expected<std::unique_ptr<Engine>> Engine::create(int loops) {
  std::unique_ptr<Engine> engine;
  try {
    // The resolver starts its own threads, and the platform refuses a thread by throwing.
    engine.reset(new Engine());
  } catch (const std::system_error& e) {
    return common::OsError("resolver thread", e.code().value());
  }
  // At least one loop is made, which submit relies on when it takes the front one. A failure
  // destroys the engine, joining the loops already started.
  for (int i = 0; i < std::max(1, loops); ++i) {
    auto loop = Loop::create(engine->resolver_);
    if (!loop) return common::Error{loop.error()};
    engine->loops_.push_back(std::move(*loop));
  }
  return engine;
}

// Loops hold a reference to the resolver, so they are stopped and joined while it still exists.
Engine::~Engine() { loops_.clear(); }

void Engine::submit(std::unique_ptr<executor> host) {
  Loop* best = loops_.front().get();
  for (auto& l : loops_) {
    // Ties keep the earlier loop: loads 3, 1, 1 pick the second.
    if (l->load() < best->load()) best = l.get();
  }
  best->submit(std::move(host));
}

void Engine::cancel() {
  for (auto& l : loops_) l->cancel();
}

}  // namespace vorn
