/*
 * Decides whether output is coloured and wraps text in terminal escape sequences accordingly. The
 * decision sits in one plain flag without a lock, which the paint functions read on each call.
 */
#include "common/palette.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace common {
namespace {
bool painting = false;
}

bool decidePainting(const char* noColor, const char* term, bool stdoutIsTerminal) {
  // An empty NO_COLOR does not count as set, and an unset TERM does not prevent colour.
  if (noColor != nullptr && noColor[0] != '\0') return false;
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return stdoutIsTerminal;
}

void initPainting() {
  termios t{};
  bool isTerminal = tcgetattr(STDOUT_FILENO, &t) == 0;
  painting = decidePainting(std::getenv("NO_COLOR"), std::getenv("TERM"), isTerminal);
}

void setPaintingForTest(bool active) { painting = active; }
bool paintingActive() { return painting; }

std::string paintStart(Color c) {
  if (!painting) return {};
  return "\x1b[" + std::to_string(c.code) + "m";
}

std::string_view paintReset() { return painting ? "\x1b[0m" : ""; }

void appendPainted(std::string& out, Color c, std::string_view text) {
  out.append(paintStart(c));
  out.append(text);
  out.append(paintReset());
}

std::string paint(Color c, std::string_view text) {
  std::string out;
  // Nine bytes fit a two-digit colour such as 33: five to start, four to reset.
  out.reserve(text.size() + 9);
  appendPainted(out, c, text);
  return out;
}

}  // namespace common
