/*
 * Cuts each host's bytes into lines, kept apart by host and by stream, and appends them to the
 * caller's buffer behind the host's name. What follows the last newline is held until a later add
 * completes it or finish flushes it. A held piece is never longer than the limit, and the
 * subtraction in add relies on that.
 */
#include "vornx/live_lines.hpp"

#include <utility>

namespace vornx {

// With a limit of 0 the loop in add would take no bytes and never end, so 1 is the least.
LiveLines::LiveLines(std::vector<std::string> names, size_t lineLimit)
    : names_(std::move(names)), lineLimit_(lineLimit == 0 ? 1 : lineLimit) {}

void LiveLines::line(size_t host, bool error, std::string_view text, std::string& out) const {
  out += names_[host];
  out += error ? "!: " : ": ";
  out += text;
  out += '\n';
}

void LiveLines::add(size_t host, vorn::Stream stream, std::string_view bytes, std::string& out) {
  if (bytes.empty()) return;
  const bool error = stream != vorn::Stream::standardOutput;
  auto found = unfinished_.find(host);
  std::string* held = nullptr;
  if (found != unfinished_.end()) held = error ? &found->second.error : &found->second.output;
  while (!bytes.empty()) {
    const size_t heldSize = held != nullptr ? held->size() : 0;
    // With a limit of 4, "ab" held and "cdef" arriving, room is 2: "abcd" goes out and "ef" is
    // held.
    const size_t room = lineLimit_ - heldSize;
    // A line feed right after a full line still ends that line.
    const size_t newline = bytes.substr(0, room + 1).find('\n');
    // Bytes that exactly fill the room wait too: the newline may come next.
    if (newline == std::string_view::npos && bytes.size() <= room) break;
    // A whole line, or as much of one as the limit lets through.
    const size_t take = newline != std::string_view::npos ? newline : room;
    if (heldSize == 0) {
      line(host, error, bytes.substr(0, take), out);
    } else {
      held->append(bytes.substr(0, take));
      line(host, error, *held, out);
      held->clear();
    }
    bytes.remove_prefix(newline != std::string_view::npos ? take + 1 : take);
  }
  if (!bytes.empty()) {
    if (held == nullptr) {
      Unfinished& u = unfinished_[host];
      held = error ? &u.error : &u.output;
    }
    held->append(bytes);
  }
  found = unfinished_.find(host);
  if (found != unfinished_.end() && found->second.output.empty() && found->second.error.empty()) {
    unfinished_.erase(found);
  }
}

void LiveLines::finish(size_t host, std::string& out) {
  auto found = unfinished_.find(host);
  if (found == unfinished_.end()) return;
  if (!found->second.output.empty()) line(host, false, found->second.output, out);
  if (!found->second.error.empty()) line(host, true, found->second.error, out);
  unfinished_.erase(found);
}

}  // namespace vornx
