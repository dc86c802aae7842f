#include "vornx/status_line.hpp"

#include <algorithm>
#include <cstdio>

#include "vornx/terminal_width.hpp"

namespace vornx {

size_t Progress::running() const {
  return std::min(parallel, total - std::min(total, done()));
}

std::string statusText(const Progress& p, std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  char text[160];
  std::snprintf(text, sizeof text, "[%zu/%zu] %zu ok, %zu failed, %zu running, %.1fs", p.done(),
                p.total, p.succeeded, p.failed, p.running(), seconds);
  return text;
}

// Carriage return and "erase to the end of the line": the line goes, the cursor stays at its
// start, so the next output begins there.
constexpr std::string_view kEraseLine = "\r\033[K";

std::string StatusLine::redraw(const Progress& p, Clock::time_point now, size_t columns) {
  if (drawn_ && now < nextRedraw()) return {};
  drawn_ = true;
  drawnAt_ = now;
  shown_ = true;
  const std::string text = statusText(p, now - start_);
  return std::string(kEraseLine) +
         std::string(columns == 0 ? std::string_view(text) : fitColumns(text, columns - 1));
}

std::string StatusLine::erase() {
  if (!shown_) return {};
  shown_ = false;
  return std::string(kEraseLine);
}

}  // namespace vornx
