#pragma once
// What vornx shows while hosts run and once they are done, made from the events of the inbox on
// the main thread: the output form chosen (lines, JSON lines, or the fold at the end), the files
// of --outdir, the status line on a terminal.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.hpp"
#include "vornx/finished_hosts.hpp"
#include "vornx/inbox.hpp"
#include "vornx/json_spool.hpp"
#include "vornx/live_lines.hpp"
#include "vornx/options.hpp"
#include "vornx/output_dir.hpp"
#include "vornx/status_line.hpp"
#include "vornx/stream_writer.hpp"

namespace vornx {

struct ViewSettings {
  OutputForm form = OutputForm::fold;
  bool diff = false;
  int out = 1;
  int err = 2;
  bool statusLine = false;  // standard error is a terminal
  size_t parallel = 1;
  // Whether a cancelling signal has come; asked often, so cheap. From then on what standard
  // output and standard error do not take within kInterruptGrace is dropped.
  std::function<bool()> interrupted;
};

class RunView {
 public:
  using Clock = std::chrono::steady_clock;
  // `inbox` tells a record's host by its address.
  RunView(const ViewSettings& settings, const std::vector<std::string>& addresses,
          const Inbox& inbox, std::optional<OutputDir> outdir, Clock::time_point start);
  RunView(const RunView&) = delete;
  RunView& operator=(const RunView&) = delete;

  // Takes the events in order. A write that fails (a closed pipe, a full disk) is told once, and
  // the run should be cancelled: its status is then no longer ok(). Every host is still
  // accounted for: standard output, once it fails, is given up, but the files of --outdir, the
  // summary (on standard error with -L and --json) and the status file are still written.
  void take(std::deque<Event>& events);
  // Redraws the status line when it is due; when the view next wants to be woken.
  Clock::time_point tick(Clock::time_point now);

  // Every host is in: erases the status line, writes what comes at the end (the fold, the
  // differences, the summary, the status file). The summary names the hosts whose --outdir files
  // are incomplete.
  void finish(bool interrupted);

  const FinishedHosts& finished() const { return finished_; }
  size_t failedHosts() const { return progress_.failed; }
  const common::Status& status() const { return status_; }

 private:
  void piece(const Piece& p);
  void record(vorn::result r);
  void flush();  // the text gathered for standard output
  // Standard output has just been given up: says why, once.
  void toldOutputGivenUp();
  void fail(const common::Status& st);

  ViewSettings settings_;
  Interruption interruption_;
  StreamWriter out_, err_;
  std::optional<LiveLines> lines_;
  std::optional<JsonSpool> spool_;  // --json: the output of the hosts still running
  std::optional<OutputDir> outdir_;
  std::optional<StatusLine> statusLine_;
  const Inbox& inbox_;
  FinishedHosts finished_;
  Progress progress_;
  std::string pending_;  // for standard output
  std::vector<std::string> incomplete_;  // the hosts whose --outdir files are incomplete
  common::Status status_;
};

}  // namespace vornx
