#include "vornx/inbox.hpp"

#include <utility>

namespace vornx {

namespace {
// Pieces in a row of one host and stream join up to this size: a string that grew on without
// end would keep twice its length as room.
constexpr size_t kPieceJoinLimit = size_t{64} << 10;
}  // namespace

Inbox::Inbox(const std::vector<std::string>& addresses, size_t outputLimit)
    : addresses_(addresses), outputLimit_(outputLimit) {
  index_.reserve(addresses_.size());
  for (size_t i = 0; i < addresses_.size(); ++i) {
    index_.emplace(addresses_[i], static_cast<uint32_t>(i));
  }
}

uint32_t Inbox::indexOf(std::string_view address) const {
  return index_.at(address);
}

vorn::OutputFlow Inbox::onOutput(std::string_view address, vorn::Stream stream,
                                 std::string_view bytes) {
  const uint32_t host = indexOf(address);  // the map is only read once the run has started
  std::lock_guard lock(mu_);
  outputBytes_ += bytes.size();
  const vorn::OutputFlow flow = outputBytes_ >= outputLimit_ ? vorn::OutputFlow::hold
                                                             : vorn::OutputFlow::keepReading;
  if (flow == vorn::OutputFlow::hold) held_ = true;
  // A host that sends many small pieces while the main thread writes makes one event of them.
  if (!events_.empty()) {
    if (auto* last = std::get_if<Piece>(&events_.back());
        last != nullptr && last->host == host && last->stream == stream &&
        last->bytes.size() + bytes.size() <= kPieceJoinLimit) {
      last->bytes.append(bytes);
      return flow;
    }
  }
  const bool wake = events_.empty();
  events_.emplace_back(Piece{host, stream, std::string(bytes)});
  if (wake) arrived_.notify_one();
  return flow;
}

void Inbox::post(vorn::result r) {
  std::lock_guard lock(mu_);
  events_.emplace_back(std::move(r));
  arrived_.notify_one();
}

void Inbox::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  arrived_.notify_one();
}

Inbox::Taken Inbox::take(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  arrived_.wait_until(lock, until, [&] { return !events_.empty() || closed_; });
  Taken out;
  out.events.swap(events_);
  out.closed = closed_;
  out.resumeHeld = std::exchange(held_, false);
  outputBytes_ = 0;
  return out;
}

}  // namespace vornx
