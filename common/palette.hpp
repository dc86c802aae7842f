#pragma once
// Colour palette and the process-wide painting decision, fixed once at start-up.
#include <string>
#include <string_view>

namespace common {

struct Color {
  int code;
};
inline constexpr Color Yellow{33};
inline constexpr Color Green{32};
inline constexpr Color Red{31};

// Takes the painting decision from the environment and standard output. Call once at
// start-up, before any other thread exists.
void initPainting();
// For tests: forces the decision.
void setPaintingForTest(bool active);
bool paintingActive();

// The decision for the given environment values and terminal test (pure; used by initPainting).
bool decidePainting(const char* noColor, const char* term, bool stdoutIsTerminal);

// Wraps `text` in the colour's start and reset sequences when painting is active.
std::string paint(Color c, std::string_view text);
inline std::string GreenFunc(std::string_view text) { return paint(Green, text); }
inline std::string RedFunc(std::string_view text) { return paint(Red, text); }
// Without these a string literal would pick the bool overloads below.
inline std::string GreenFunc(const char* text) { return paint(Green, text); }
inline std::string RedFunc(const char* text) { return paint(Red, text); }
inline std::string GreenFunc(bool b) { return paint(Green, b ? "true" : "false"); }
inline std::string RedFunc(bool b) { return paint(Red, b ? "true" : "false"); }

// Appends `text` painted in `c` to `out` (start sequence, text, reset), or only the text
// when painting is inactive.
void appendPainted(std::string& out, Color c, std::string_view text);

// What appendPainted writes before and after the text, for text that is not in one piece;
// both empty when painting is inactive.
std::string paintStart(Color c);
std::string_view paintReset();

}  // namespace common
