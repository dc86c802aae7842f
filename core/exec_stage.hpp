#pragma once
// The last stage, on the authenticated session: a session channel is opened, the command is
// started, its output captured until the channel closes, and at the deadline the "KILL" request
// is flushed to the host within the grace.
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/ssh_handles.hpp"
#include "core/host_outcome.hpp"
#include "core/output_observer.hpp"
#include "core/stage.hpp"

namespace vorn {

class ExecStage {
 public:
  // Where the output goes besides the record: `observer` (may be null) hears each piece as
  // it arrives, with the host's `address`, which outlives the stage.
  struct OutputTap {
    OutputObserver* observer = nullptr;
    const std::string* address = nullptr;
    bool keepOutput = true;
  };

  // `session` is authenticated; `command` outlives the stage.
  ExecStage(common::SshSession session, const std::string& command, bool async, OutputTap tap);
  ~ExecStage();
  ExecStage(const ExecStage&) = delete;
  ExecStage& operator=(const ExecStage&) = delete;

  StageStatus start();
  StageStatus onIo(uint32_t events);
  // The observer asked to hold this host's output; reading goes on from here.
  bool outputHeld() const { return held_; }
  StageStatus resumeOutput();

  // Whether a "KILL" request can still reach the command: it was started and is running.
  bool canKill() const;
  // Sends "KILL"; the stage is done once the request has left and the host has closed the
  // channel, or the connection is gone. The caller bounds the wait.
  StageStatus requestKill();

  // The socket, -1 once libssh has closed it.
  int fd() const;
  uint32_t wantedEvents() const;

  // The session's end and its output. Once done, as it ended; before that (the deadline), with
  // whatever has arrived by now.
  SessionResult takeResult();

 private:
  enum class State { opening, starting, running, killing, done };
  StageStatus advance();
  StageStatus finished(SessionEnd end);
  SessionEnd currentEnd() const;
  bool connectionLost() const;
  void pump();
  void discardUnread();

  void refuseServerRequests();
  static void onGlobalRequest(ssh_session, ssh_message message, void* self);
  static int onMessage(ssh_session, ssh_message message, void* self);
  static int onChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr,
                           void* self);
  static void onChannelClose(ssh_session, ssh_channel, void* self);
  static void onExitStatus(ssh_session, ssh_channel, int status, void* self);
  static void onExitSignal(ssh_session, ssh_channel, const char* signal, int core,
                           const char* errmsg, const char* lang, void* self);

  // Declared in this order so that the channel and the event go before their session.
  common::SshSession session_;
  common::SshChannel channel_;
  common::SshEvent event_;
  const std::string& command_;
  const bool async_;
  HostOutput output_;  // both streams as they arrive
  OutputTap tap_;
  State state_ = State::opening;
  std::optional<SessionEnd> end_;  // set once the session ended on its own
  ssh_callbacks_struct sessionCallbacks_{};
  ssh_channel_callbacks_struct channelCallbacks_{};
  bool channelClosed_ = false;
  bool fatalAtTakeover_ = false;
  // The observer wants no more for now: the socket is neither watched nor read.
  bool held_ = false;
  std::optional<uint32_t> exitStatus_;
  std::optional<std::string> exitSignal_;
};

}  // namespace vorn
