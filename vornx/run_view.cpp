#include "vornx/run_view.hpp"

#include <variant>

#include "common/os_error.hpp"
#include "hostset/host_ranges.hpp"
#include "vornx/terminal_width.hpp"

namespace vornx {

RunView::RunView(const ViewSettings& settings, const std::vector<std::string>& addresses,
                 const Inbox& inbox, std::optional<OutputDir> outdir, Clock::time_point start)
    : settings_(settings),
      interruption_(settings.interrupted),
      out_(settings.out, interruption_),
      err_(settings.err, interruption_),
      outdir_(std::move(outdir)),
      inbox_(inbox) {
  if (settings_.form == OutputForm::lines) lines_.emplace(addresses);
  if (settings_.form == OutputForm::json) spool_.emplace(temporaryDirectory());
  if (settings_.statusLine) statusLine_.emplace(start);
  progress_.total = addresses.size();
  progress_.parallel = settings_.parallel;
}

void RunView::fail(const common::Status& st) {
  if (st || !status_) return;  // told once: the first failure
  status_ = st;
  (void)err_.write("vornx: " + st.error() + "\n");
}

void RunView::piece(const Piece& p) {
  if (lines_) lines_->add(p.host, p.stream, p.bytes, pending_);
  if (spool_) fail(spool_->add(p.host, p.stream, p.bytes));
  if (outdir_) fail(outdir_->write(p.host, p.stream, p.bytes));
}

void RunView::record(vorn::result r) {
  r.Id = static_cast<int64_t>(progress_.done() + 1);
  const uint32_t host = inbox_.indexOf(r.Address);
  const results::Record& kept = finished_.add(r, settings_.form == OutputForm::fold);
  (r.Success ? progress_.succeeded : progress_.failed)++;
  const std::string toolText = r.Result.str(vorn::Stream::tool);
  if (lines_) {
    lines_->finish(host, pending_);
    if (!toolText.empty()) {
      lines_->add(host, vorn::Stream::tool, toolText, pending_);
      lines_->finish(host, pending_);
    }
  }
  if (spool_) {
    // Straight from the host's spool to standard output, after what was gathered before it.
    flush();
    if (statusLine_) (void)err_.write(statusLine_->erase());
    const bool wasOpen = out_.open();
    fail(spool_->writeLine(host, r, [this](std::string_view slice) { return out_.write(slice); }));
    if (wasOpen && !out_.open()) toldOutputGivenUp();
  }
  if (outdir_) {
    fail(outdir_->finish(host, kept, toolText));
    if (outdir_->incomplete(host)) incomplete_.push_back(r.Address);
  }
}

void RunView::take(std::deque<Event>& events) {
  // Each event goes as soon as it is shown, and the text for standard output is written every
  // few hundred kilobytes: what the view holds beside the inbox stays small, whatever a take
  // brought.
  constexpr size_t kFlushAt = size_t{256} << 10;
  while (!events.empty()) {
    Event e = std::move(events.front());
    events.pop_front();
    if (auto* p = std::get_if<Piece>(&e)) {
      piece(*p);
    } else {
      record(std::get<vorn::result>(std::move(e)));
    }
    if (pending_.size() >= kFlushAt) flush();
  }
  flush();
}

void RunView::flush() {
  if (pending_.empty()) return;
  // The status line goes before other output reaches the terminal, and comes back at the next
  // tick: lines never run into it.
  if (statusLine_) (void)err_.write(statusLine_->erase());
  const bool wasOpen = out_.open();
  if (!out_.write(pending_) && wasOpen) toldOutputGivenUp();
  pending_.clear();
}

void RunView::toldOutputGivenUp() {
  if (out_.error() != 0) {
    fail(common::Error{"standard output: " + common::errnoText(out_.error())});
  } else {
    (void)err_.write("vornx: interrupted: standard output did not take the rest in time; "
                     "it is dropped\n");
  }
}

RunView::Clock::time_point RunView::tick(Clock::time_point now) {
  if (!statusLine_) return now + std::chrono::hours(1);
  const std::string drawn = statusLine_->redraw(progress_, now, terminalColumns(settings_.err));
  if (!drawn.empty()) (void)err_.write(drawn);
  return statusLine_->nextRedraw();
}

void RunView::finish(bool interrupted) {
  flush();
  if (statusLine_) (void)err_.write(statusLine_->erase());
  finished_.finish();
  if (outdir_) fail(outdir_->close());
  std::string summary = finished_.summary();
  if (interrupted) summary = "interrupted: " + summary;
  if (!incomplete_.empty()) {
    summary += "incomplete files in " + outdir_->dir() + ": " + hostset::foldHosts(incomplete_) +
               "\n";
  }
  if (settings_.form == OutputForm::fold) {
    pending_ = summary + "\n" + finished_.fold();
    if (settings_.diff) pending_ += finished_.differences();
    flush();
  } else {
    // Standard output holds only the hosts' lines or records.
    (void)err_.write(summary);
  }
}

}  // namespace vornx
