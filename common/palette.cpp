#include "common/palette.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace common {
namespace {
bool painting = false;
}

bool DecidePainting(const char* noColor, const char* term, bool stdoutIsTerminal) {
  if (noColor != nullptr && noColor[0] != '\0') return false;
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return stdoutIsTerminal;
}

void InitPainting() {
  termios t{};
  bool isTerminal = tcgetattr(STDOUT_FILENO, &t) == 0;
  painting = DecidePainting(std::getenv("NO_COLOR"), std::getenv("TERM"), isTerminal);
}

void SetPaintingForTest(bool active) { painting = active; }
bool PaintingActive() { return painting; }

std::string PaintStart(Color c) {
  if (!painting) return {};
  return "\x1b[" + std::to_string(c.code) + "m";
}

std::string_view PaintReset() { return painting ? "\x1b[0m" : ""; }

void AppendPainted(std::string& out, Color c, std::string_view text) {
  out.append(PaintStart(c));
  out.append(text);
  out.append(PaintReset());
}

std::string Paint(Color c, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 9);
  AppendPainted(out, c, text);
  return out;
}

}  // namespace common
