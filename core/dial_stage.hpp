#pragma once
// The first stage: the name looked up (unless it is an IP literal) and a TCP connection made to
// one of its addresses, the whole within the dial limit.
//
// The addresses race, as RFC 8305 has them: the next one is started when the newest attempt has
// not connected within the attempt delay, or at once when an attempt fails; attempts already
// started keep going. The first to connect wins and every other is closed. Each racing socket
// is watched for the host by this stage; the winner leaves it still watched.
#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/dial.hpp"
#include "common/fd.hpp"
#include "core/host_loop.hpp"
#include "core/host_outcome.hpp"
#include "core/stage.hpp"

namespace vorn {

class DialStage {
 public:
  // What each racing socket is watched for: its connect coming to an end.
  static constexpr uint32_t kWatchedEvents = EPOLLOUT;

  DialStage(HostLoop& loop, uint64_t hostId, common::DialTarget target);
  // Attempts still racing are unwatched and closed.
  ~DialStage();
  DialStage(const DialStage&) = delete;
  DialStage& operator=(const DialStage&) = delete;

  // Starts the dial limit, then the lookup or the first connect.
  StageStatus start();
  StageStatus onResolved(std::vector<common::Endpoint> endpoints,
                         const std::optional<common::LookupFailure>& failure);
  // `fd` is the socket found ready; one that is not racing any more is ignored.
  StageStatus onIo(int fd, uint32_t events);
  StageStatus onDialTimer();
  // The attempt delay passed with nothing connected: the next address joins the race.
  StageStatus onAttemptTimer();

  const common::DialTarget& target() const { return target_; }
  // Once done: the connected socket, still watched for the host.
  common::UniqueFd takeSocket() { return std::move(socket_); }
  // Once done: the address the socket is connected to.
  const common::Endpoint& connectedEndpoint() const { return endpoints_[connected_]; }
  // Once failed.
  HostFailure takeFailure() { return std::move(failure_); }

 private:
  enum class State { idle, resolving, connecting, done, failed };
  struct Attempt {
    common::UniqueFd socket;
    size_t endpoint;  // its index in endpoints_
  };

  // Starts the next address; one that fails at once gives its turn to the one after it.
  StageStatus startNextAttempt();
  void noteError(size_t endpoint, const common::ConnectFailure& failure);
  void dropAttempt(Attempt& attempt);
  void dropAttempts();
  StageStatus fail(std::string text);

  HostLoop& loop_;
  const uint64_t hostId_;
  common::DialTarget target_;
  State state_ = State::idle;
  std::vector<common::Endpoint> endpoints_;
  size_t nextEndpoint_ = 0;
  std::vector<Attempt> attempts_;  // racing, oldest first
  // Reported when every address fails: the failure of the earliest address in the list.
  std::optional<common::ConnectFailure> firstError_;
  size_t firstErrorEndpoint_ = 0;
  common::UniqueFd socket_;  // the winner
  size_t connected_ = 0;     // the winner's index in endpoints_
  HostFailure failure_;
};

}  // namespace vorn
