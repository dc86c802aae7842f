/*
 * Collects a host's output in chunked buffers. A factory picks the sinks behind the two streams,
 * take() moves out the buffer that matters, and trimTrailingNewline() is a separate step on
 * collected bytes. In colour mode both sinks append to one shared buffer, so pieces stay in
 * arrival order.
 */
#include "core/capture.hpp"

#include "common/palette.hpp"

namespace vorn {

size_t ColorWriter::Write(std::string_view chunk) {
  if (color_) {
    // Prefix and reset are appended both or neither: the decision cannot change under us.
    w_->b.append(common::paintStart(common::Yellow));
    w_->b.append(chunk);
    w_->b.append(common::paintReset());
  } else {
    w_->b.append(chunk);
  }
  // Counts only the caller's bytes, not the paint around them.
  return chunk.size();
}

Capture Capture::smartOutput() {
  Capture c;
  c.smart_ = true;
  c.stdout_ = std::make_shared<SingleWriter>();
  c.stderr_ = std::make_shared<SingleWriter>();
  return c;
}

Capture Capture::output() {
  Capture c;
  auto w = std::make_shared<SingleWriter>();
  c.stdout_ = w;
  c.stderr_ = w;
  return c;
}

Capture Capture::colorOutput() {
  Capture c;
  c.colorBuffer_ = std::make_shared<SingleColorWriter>();
  // The views hold a raw pointer; colorBuffer_ keeps the buffer alive, at the same address when
  // the Capture is moved.
  c.stdout_ = std::make_shared<ColorWriter>(c.colorBuffer_.get(), false);
  c.stderr_ = std::make_shared<ColorWriter>(c.colorBuffer_.get(), true);
  return c;
}

Capture Capture::forSettings(bool smart, bool disableColor) {
  if (smart) return smartOutput();
  if (disableColor) return output();
  return colorOutput();
}

ChunkedBytes Capture::take(bool runFailed) {
  ChunkedBytes* b = nullptr;
  if (colorBuffer_) {
    b = &colorBuffer_->b;
  } else if (smart_) {
    b = &static_cast<SingleWriter&>(*(runFailed ? stderr_ : stdout_)).b;
  } else {
    b = &static_cast<SingleWriter&>(*stdout_).b;
  }
  b->shrinkToFit();
  return std::move(*b);
}

void trimTrailingNewline(ChunkedBytes& b, bool disableColor) {
  const size_t n = b.size();
  if (n > 0 && b.at(n - 1) == '\n') {
    b.eraseByte(n - 1);
    return;
  }
  // A painted standard-error piece that ended in a newline leaves it just before the reset.
  static constexpr std::string_view kReset = "\x1b[0m";
  // With n = 12 the reset fills positions 8 to 11, so the newline is looked for at 7.
  if (disableColor || n <= 8 || b.at(n - 5) != '\n') return;
  for (size_t i = 0; i < kReset.size(); ++i) {
    if (b.at(n - 4 + i) != kReset[i]) return;
  }
  b.eraseByte(n - 5);
}

}  // namespace vorn
