#pragma once
// One host's life, from its admission to its one record: a sequencer of three stages
//   dial (lookup, TCP connect) -> SSH connect (handshake, host key, authentication)
//   -> remote exec (channel, exec, capture, exit status, KILL at the deadline)
// plus the host's deadline and the run's cancellation. Whichever ends the host first builds
// its record, in finish(); nothing else does. Every call happens on the loop thread that
// drives the host, through the HostLoop it was given.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/dial_stage.hpp"
#include "core/exec_stage.hpp"
#include "core/host_loop.hpp"
#include "core/host_outcome.hpp"
#include "core/host_settings.hpp"
#include "core/result.hpp"
#include "core/ssh_stage.hpp"

namespace vorn {

// How long the record may wait after the deadline for the "KILL" request to reach the host.
inline constexpr std::chrono::milliseconds kKillGrace{200};

// The dial address of an entry: ":22" appended when it has no ":".
std::string dialAddress(const std::string& address);

class Host {
 public:
  using Completion = std::function<void(result)>;

  // `startTime` is the moment the host was admitted.
  Host(uint64_t id, std::string address, Timestamp startTime,
       std::shared_ptr<const HostSettings> settings, HostLoop& loop, Completion onDone);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  uint64_t id() const { return id_; }
  bool finished() const { return finished_; }

  // Events, from the loop.
  void start();
  void onIo(int fd, uint32_t events);
  void onResolved(std::vector<common::Endpoint> endpoints,
                  const std::optional<common::LookupFailure>& failure);
  void onTimer(HostLoop::TimerKind kind);
  void onCancel();
  // The observer has room again: a host whose output it held reads on.
  void resumeOutput();

 private:
  // One of these is current; monostate before the start and after the end.
  using Stage = std::variant<std::monostate, DialStage, SshStage, ExecStage>;

  void onDeadline();
  // Acts on what the current stage says after an event: moves on, fails, or waits.
  void after(StageStatus status);
  // Steps the current stage once more, as if its socket had been found writable.
  void stepAgain();
  void startSsh();
  void startExec();
  int stageFd() const;
  uint32_t stageEvents() const;
  // Points the loop's watch at the current stage's descriptor and events.
  void rewatch();
  // Leaves the current stage, whose descriptor goes with it.
  void leaveStage();
  void finish(HostOutcome outcome);

  const uint64_t id_;
  const std::string address_;
  const Timestamp startTime_;
  std::shared_ptr<const HostSettings> settings_;
  HostLoop& loop_;
  Completion onDone_;

  Stage stage_;
  bool finished_ = false;
  bool killing_ = false;  // the deadline passed and "KILL" is on its way
  bool steppingAgain_ = false;
  std::optional<Timestamp> connectTime_;
  ssh_key key_ = nullptr;  // lent by the loop for the handshake
  int watchedFd_ = -1;
  uint32_t watchedEvents_ = 0;
};

}  // namespace vorn
