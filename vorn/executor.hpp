#pragma once
// One host's execution: a state machine driven by the event loop that owns it.
//   resolve -> connect -> SSH handshake, host key, authentication -> open session -> exec
//   -> wait for the end -> result
// Every libssh call for the host runs on that loop's thread.
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dial.hpp"
#include "common/fd.hpp"
#include "common/secret.hpp"
#include "common/ssh_connect.hpp"
#include "common/ssh_handles.hpp"
#include "vorn/chunked_bytes.hpp"
#include "vorn/result.hpp"

namespace vorn {

class Loop;

// An output sink: Write takes one chunk and reports how much of it was taken.
class writer {
 public:
  virtual ~writer() = default;
  virtual size_t Write(std::string_view chunk) = 0;
};

// Both streams into one buffer.
class singleWriter : public writer {
 public:
  size_t Write(std::string_view chunk) override {
    b.append(chunk);
    return chunk.size();
  }
  chunkedBytes b;
};

// One buffer shared by two colorWriter views.
class singleColorWriter {
 public:
  chunkedBytes b;
};

// A view on a singleColorWriter; with `color` each chunk is painted yellow.
class colorWriter : public writer {
 public:
  colorWriter(singleColorWriter* w, bool color) : w_(w), color_(color) {}
  size_t Write(std::string_view chunk) override;

 private:
  singleColorWriter* w_;
  bool color_;
};

// Everything one host needs, copied or shared read-only from the run record.
struct hostSettings {
  ~hostSettings() { common::Wipe(password); }

  std::string command;
  std::string username;
  std::string password;
  std::shared_ptr<const std::string> privateKey;
  std::chrono::nanoseconds timeout{0};
  bool smart = false;
  bool disableColor = false;
  bool kill = false;
  bool async = false;
  std::string sshDir;
  const common::KnownHostsFile* knownHosts = nullptr;
};

// How a session ended, in the order the outcome is decided.
enum class sessionOutcome {
  success,        // exit status 0
  exitStatus,     // non-zero status, or 128+N from an exit signal
  missingStatus,  // neither status nor signal
  otherError,     // session not opened or started, or a malformed exit signal
};

// Exit status for an "exit-signal" name: 128 plus the signal's number, 128 when unknown.
int exitCodeForSignal(std::string_view name);

// Trailing-newline rule on captured bytes: drops the final newline, or else, in colour, a newline
// just before a final reset sequence. Touches only the last few bytes.
void trimTrailingNewline(chunkedBytes& b, bool disableColor);

// Which tool exit code a failed connection attempt gets, by its text.
int64_t classifyConnectError(std::string_view text);

// The dial address of an entry: ":22" appended when it has no ":".
std::string dialAddress(const std::string& address);

class executor {
 public:
  using Completion = std::function<void(result)>;

  executor(uint64_t id, std::string address, std::shared_ptr<const hostSettings> settings,
           Completion onDone);
  ~executor();
  executor(const executor&) = delete;
  executor& operator=(const executor&) = delete;

  uint64_t id() const { return id_; }
  bool finished() const { return finished_; }

  // Called by the loop.
  void start(Loop& loop);
  void onIo(uint32_t events);
  void onResolved(std::vector<common::Endpoint> endpoints, const std::string& error);
  void onDialTimer();
  void onDeadline();
  void onCancel();

 private:
  enum class state {
    idle,
    resolving,
    connecting,
    handshaking,
    openingSession,
    starting,
    running,
    killing,  // deadline passed, "KILL" sent: waiting for it to leave, within the grace
    done
  };

  // The connection task's side.
  void tryNextEndpoint();
  void startHandshake(common::UniqueFd fd);
  void driveHandshake();
  void connectFailed(std::string_view text);
  void driveSession();
  void captureFinished(sessionOutcome outcome);
  void pump();
  sessionOutcome currentOutcome() const;
  bool connectionLost() const;
  uint32_t wantedEvents() const;
  void watchSocket(uint32_t events);

  // execute's side: completes the host with exactly one record.
  void complete(result r);
  void closeConnection();
  void timedOut();
  void discardUnread();
  result madeUpRecord(int64_t exitCode, std::string_view text) const;

  void refuseServerRequests();
  static void onGlobalRequest(ssh_session, ssh_message message, void* self);
  static int onMessage(ssh_session, ssh_message message, void* self);
  static int onChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr,
                           void* self);
  static void onChannelClose(ssh_session, ssh_channel, void* self);
  static void onExitStatus(ssh_session, ssh_channel, int status, void* self);
  static void onExitSignal(ssh_session, ssh_channel, const char* signal, int core,
                           const char* errmsg, const char* lang, void* self);

  const uint64_t id_;
  const std::string address_;
  std::shared_ptr<const hostSettings> settings_;
  Completion onDone_;
  Loop* loop_ = nullptr;

  state state_ = state::idle;
  bool finished_ = false;
  bool connected = false;
  Timestamp startTime;
  result record_;  // the connection task's record, filled as it goes

  // Dialling.
  std::vector<common::Endpoint> endpoints_;
  size_t endpointIndex_ = 0;
  std::string firstDialError_;
  common::UniqueFd connectingFd_;
  int watchedFd_ = -1;
  uint32_t watchedEvents_ = 0;
  common::DialTarget target_;  // the dial address taken apart, for the dial and known_hosts
  ssh_key key_ = nullptr;  // lent by the loop for the handshake

  // SSH.
  common::SshConnect handshake_;
  common::SshSession client;
  common::SshChannel channel_;
  common::SshEvent event_;
  ssh_session eventSession_ = nullptr;
  ssh_callbacks_struct sessionCallbacks_{};
  ssh_channel_callbacks_struct channelCallbacks_{};
  bool channelClosed_ = false;
  bool fatalAtTakeover_ = false;
  std::optional<uint32_t> exitStatus_;
  std::optional<std::string> exitSignal_;

  // Capture sinks (set by the capture mode before the session starts) and their buffers.
  std::shared_ptr<writer> stdout_;
  std::shared_ptr<writer> stderr_;
  std::shared_ptr<singleColorWriter> colorBuffer_;
  // Hands over what the sinks collected (moved out, never copied: it can be large).
  chunkedBytes takeCapturedBytes(bool runFailed);
  void smartOutput();
  void output();
  void colorOutput();
};

}  // namespace vorn
