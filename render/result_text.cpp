/*
 * Assembles the text to show for one result as a list of views plus a running size. The
 * constructor takes the host's output runs in order, paints standard error when the mode allows,
 * trims one newline and puts the tool's runs last. The views own nothing, so the bytes they refer
 * to must outlive the object; searching and trimming work across piece boundaries without joining
 * the text.
 */
#include "render/result_text.hpp"

#include <algorithm>

#include "common/palette.hpp"

namespace vorn {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

bool paintsStandardError(TextMode mode) {
  return !mode.smart && !mode.disableColor;
}

}  // namespace

ResultText::ResultText(const result& r, TextMode mode)
    : yellow_(paintsStandardError(mode) ? common::paintStart(common::Yellow) : std::string()) {
  const HostOutput& output = r.Result;
  const std::string_view reset = yellow_.empty() ? std::string_view() : common::paintReset();
  // Smart mode shows this one stream; releaseUnshown frees the opposite one and must stay in step
  // with this choice.
  const Stream shown = r.Success ? Stream::standardOutput : Stream::standardError;
  const auto add = [this](std::string_view piece) { this->add(piece); };
  for (const HostOutput::Run& run : output.runs()) {
    if (run.stream == Stream::tool || (mode.smart && run.stream != shown)) continue;
    const bool painted = run.stream == Stream::standardError;
    if (painted) add(yellow_);
    output.bytes(run.stream).forEach(run.begin, run.end, add);
    if (painted) add(reset);
  }
  // Trimmed before the tool's runs are added, so the newline removed belongs to the host's output
  // and the tool's own ending stays.
  trimTrailingNewline(mode.disableColor);
  bool first = true;
  for (const HostOutput::Run& run : output.runs()) {
    if (run.stream != Stream::tool) continue;
    // Only the first tool run gets a separator, and only when host output precedes it.
    if (first && size_ > 0) add("\n");
    first = false;
    output.bytes(Stream::tool).forEach(run.begin, run.end, add);
  }
}

void releaseUnshown(result& r, TextMode mode) {
  if (mode.smart) r.Result.release(r.Success ? Stream::standardError : Stream::standardOutput);
}

void ResultText::add(std::string_view piece) {
  if (piece.empty()) return;
  pieces_.push_back(piece);
  size_ += piece.size();
}

// Drops the final newline; or else, unless colour is disabled, a newline fifth from the end just
// before a reset: the shape of a painted piece of standard error that ended its line.
void ResultText::trimTrailingNewline(bool disableColor) {
  const std::string last = tail(kReset.size() + 1);
  if (last.empty()) return;
  if (last.back() == '\n') {
    eraseByte(size_ - 1);
    return;
  }
  // The tail is the newline plus the four reset bytes. At size 20 the newline is at 15, and
  // erasing it keeps the reset.
  if (disableColor || size_ <= 8 || last.front() != '\n' || last.substr(1) != kReset) return;
  eraseByte(size_ - kReset.size() - 1);
}

// Prepends from the last piece backwards, since the bytes wanted may span several pieces; a
// shorter text comes back whole.
std::string ResultText::tail(size_t count) const {
  std::string out;
  for (auto it = pieces_.rbegin(); it != pieces_.rend() && out.size() < count; ++it) {
    const size_t take = std::min(count - out.size(), it->size());
    out.insert(0, it->substr(it->size() - take));
  }
  return out;
}

void ResultText::eraseByte(size_t pos) {
  size_t offset = 0;
  for (auto it = pieces_.begin(); it != pieces_.end(); ++it) {
    if (pos >= offset + it->size()) {
      offset += it->size();
      continue;
    }
    const std::string_view p = *it;
    const size_t at = pos - offset;
    const std::string_view before = p.substr(0, at), after = p.substr(at + 1);
    if (before.empty()) {
      *it = after;
    } else {
      *it = before;
      // Views cannot skip a byte, so the piece splits: erasing position 2 of "abcde" leaves "ab"
      // and "de". The insert may reallocate, hence the new iterator.
      if (!after.empty()) it = pieces_.insert(it + 1, after);
    }
    // A one-byte piece is now empty; dropping it keeps the rule of add that no piece is empty.
    if (it->empty()) pieces_.erase(it);
    --size_;
    return;
  }
}

// Goes from the last piece to the first, so the first match met is the rightmost. An empty needle
// matches at the end.
size_t ResultText::rfind(std::string_view needle) const {
  if (needle.empty() || needle.size() > size_) return needle.empty() ? size_ : std::string::npos;
  const size_t overlap = needle.size() - 1;
  // The first `overlap` bytes after the piece at hand: a match may run into them.
  std::string after;
  size_t end = size_;
  for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) {
    const std::string_view p = *it;
    const size_t begin = end - p.size();
    // A match that starts in this piece and ends after it comes later than one inside it.
    const size_t tailSize = std::min(overlap, p.size());
    if (tailSize > 0) {
      const std::string window = std::string(p.substr(p.size() - tailSize)) + after;
      // The start is limited to this piece's bytes. For "abc" in "xxab" and "cd", the window is
      // "abcd" and the result is 0 + 2 + 0 = 2.
      const size_t at = window.rfind(needle, tailSize - 1);
      if (at != std::string::npos) return begin + (p.size() - tailSize) + at;
    }
    if (const size_t at = p.rfind(needle); at != std::string_view::npos) return begin + at;
    // A piece shorter than the overlap is topped up from the bytes after it, so a match can span
    // more than two pieces.
    after = p.size() >= overlap ? std::string(p.substr(0, overlap))
                                : std::string(p) + after.substr(0, overlap - p.size());
    end = begin;
  }
  return std::string::npos;
}

std::string ResultText::str() const {
  std::string out;
  out.reserve(size_);
  for (std::string_view p : pieces_) out.append(p);
  return out;
}

}  // namespace vorn
