#include "vornx/run_view.hpp"

#include <cerrno>
#include <variant>

#include "common/os_error.hpp"
#include "common/write_all.hpp"

namespace vornx {

RunView::RunView(const ViewSettings& settings, const std::vector<std::string>& addresses,
                 const Inbox& inbox, std::optional<OutputDir> outdir, Clock::time_point start)
    : settings_(settings), outdir_(std::move(outdir)), inbox_(inbox) {
  if (settings_.form == OutputForm::lines) lines_.emplace(addresses);
  if (settings_.form == OutputForm::json) spool_.emplace(temporaryDirectory());
  if (settings_.statusLine) statusLine_.emplace(start);
  progress_.total = addresses.size();
  progress_.parallel = settings_.parallel;
}

void RunView::fail(const common::Status& st) {
  if (st || !status_) return;  // told once: the first failure
  status_ = st;
  (void)common::writeAll(settings_.err, "vornx: " + st.error() + "\n");
}

void RunView::piece(const Piece& p) {
  if (lines_) lines_->add(p.host, p.stream, p.bytes, pending_);
  if (spool_ && status_) fail(spool_->add(p.host, p.stream, p.bytes));
  if (outdir_ && status_) fail(outdir_->write(p.host, p.stream, p.bytes));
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
    flush();
    if (statusLine_) (void)common::writeAll(settings_.err, statusLine_->erase());
    if (status_) fail(spool_->writeLine(host, r, settings_.out));
  }
  if (outdir_ && status_) fail(outdir_->finish(host, kept, toolText));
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
  if (statusLine_) (void)common::writeAll(settings_.err, statusLine_->erase());
  if (status_ && !common::writeAll(settings_.out, pending_)) {
    fail(common::Error{std::string("standard output: ") + common::errnoText(errno)});
  }
  pending_.clear();
}

RunView::Clock::time_point RunView::tick(Clock::time_point now) {
  if (!statusLine_) return now + std::chrono::hours(1);
  if (const std::string drawn = statusLine_->redraw(progress_, now); !drawn.empty()) {
    (void)common::writeAll(settings_.err, drawn);
  }
  return statusLine_->nextRedraw();
}

void RunView::finish(bool interrupted) {
  flush();
  if (statusLine_) (void)common::writeAll(settings_.err, statusLine_->erase());
  finished_.finish();
  if (outdir_ && status_) fail(outdir_->close());
  std::string summary = finished_.summary();
  if (interrupted) summary = "interrupted: " + summary;
  if (settings_.form == OutputForm::fold) {
    pending_ = summary + "\n" + finished_.fold();
    if (settings_.diff) pending_ += finished_.differences();
    flush();
  } else {
    // Standard output holds only the hosts' lines or records.
    (void)common::writeAll(settings_.err, summary);
  }
}

}  // namespace vornx
