#include "vornx/inbox.hpp"

#include <utility>

namespace vornx {

Inbox::Inbox(const std::vector<std::string>& addresses) : addresses_(addresses) {
  index_.reserve(addresses_.size());
  for (size_t i = 0; i < addresses_.size(); ++i) {
    index_.emplace(addresses_[i], static_cast<uint32_t>(i));
  }
}

uint32_t Inbox::indexOf(std::string_view address) const {
  return index_.at(address);
}

void Inbox::onOutput(std::string_view address, vorn::Stream stream, std::string_view bytes) {
  const uint32_t host = indexOf(address);  // the map is only read once the run has started
  std::lock_guard lock(mu_);
  // A host that sends many small pieces while the main thread writes makes one event of them.
  if (!events_.empty()) {
    if (auto* last = std::get_if<Piece>(&events_.back());
        last != nullptr && last->host == host && last->stream == stream) {
      last->bytes.append(bytes);
      return;
    }
  }
  const bool wake = events_.empty();
  events_.emplace_back(Piece{host, stream, std::string(bytes)});
  if (wake) arrived_.notify_one();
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
  return out;
}

}  // namespace vornx
