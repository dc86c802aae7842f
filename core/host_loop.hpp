#pragma once
// What a host needs from the event loop that drives it. The loop implements it; unit tests
// implement it with a fake clock and deliver the events themselves.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/expected.hpp"
#include "common/key_error.hpp"
#include "common/ssh_handles.hpp"
#include "core/result.hpp"

namespace vorn {

class HostLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // The dial limit, the host's deadline, and the attempt delay after which the next address of
  // a name joins the dial's race.
  enum class TimerKind { dial, deadline, nextAttempt };

  virtual ~HostLoop() = default;

  // The current moment, wall-clock and monotonic.
  virtual Timestamp now() = 0;
  // Starts reporting `events` on `fd` to the host `id`, naming `fd`. A host may watch several
  // descriptors at once.
  virtual void watch(uint64_t id, int fd, uint32_t events) = 0;
  // Changes what is watched on a descriptor the host already watches. Each of the two costs the
  // loop one system call when used as meant, and still does the right thing when not.
  virtual void changeWatch(uint64_t id, int fd, uint32_t events) = 0;
  // Stops watching `fd`. Only for a descriptor that is still open: a closed one has left the
  // watch by itself, and its number may belong to someone else by now.
  virtual void unwatch(int fd) = 0;
  // One timer per host and kind: setting it again moves it.
  virtual void setTimer(uint64_t id, TimerKind kind, Clock::time_point when) = 0;
  virtual void cancelTimer(uint64_t id, TimerKind kind) = 0;
  // Looks `host` up for the host `id`, which hears of it through onResolved, never before this
  // returns.
  virtual void resolve(uint64_t id, const std::string& host, uint16_t port) = 0;
  // The run's private key, parsed once per loop and lent to its hosts.
  virtual const common::Expected<common::SshKey, common::KeyError>& parsedKey(
      const std::shared_ptr<const std::string>& bytes) = 0;
};

}  // namespace vorn
