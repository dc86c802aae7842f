#include "core/admission.hpp"

#include <algorithm>

namespace vorn {

Admission::Admission(const std::vector<std::string>& addresses, int64_t parallel,
                     std::chrono::nanoseconds pause)
    : addresses_(addresses), parallel_(std::max<int64_t>(parallel, 1)), pause_(pause) {}

Admission::Admitted Admission::admit(Clock::time_point now) {
  std::lock_guard lock(mu_);
  Admitted a;
  if (cancelled_) return a;
  if (pauseEnds_) {
    if (now < *pauseEnds_) return a;  // the timer set when the pause began comes back
    pauseEnds_.reset();
    startedSincePause_ = 0;
  }
  while (next_ < addresses_.size() && running_ < parallel_) {
    a.start.push_back(Ticket{next_ + 1, &addresses_[next_]});
    ++next_;
    ++running_;
    ++startedSincePause_;
    // A full group is followed by the pause, unless nobody is left to wait for it; the pause
    // runs from this start, and the next host then still waits for a free slot.
    if (pause_.count() > 0 && startedSincePause_ == parallel_ && next_ < addresses_.size()) {
      pauseEnds_ = now + pause_;
      a.wake = pauseEnds_;
      break;
    }
  }
  return a;
}

void Admission::release() {
  std::lock_guard lock(mu_);
  --running_;
}

std::vector<Admission::Ticket> Admission::cancel() {
  std::lock_guard lock(mu_);
  std::vector<Ticket> never;
  if (cancelled_) return never;
  cancelled_ = true;
  for (; next_ < addresses_.size(); ++next_) never.push_back(Ticket{next_ + 1, &addresses_[next_]});
  return never;
}

}  // namespace vorn
