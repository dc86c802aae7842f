#pragma once
// How wide a terminal is, and how many of its columns a text takes: the status line is cut to
// fit, since "\r ESC[K" clears one row only and a line that wraps leaves a stale copy per redraw.
#include <cstddef>
#include <string_view>

namespace vornx {

// The columns of the terminal on `fd`, 0 when it cannot tell (not a terminal, no size set).
size_t terminalColumns(int fd);

// The columns one character takes: 2 for East Asian wide and emoji blocks, 0 for combining
// marks, format characters and controls, else 1. A close approximation of what terminals do,
// without the locale's tables.
size_t runeColumns(char32_t rune);

// The longest start of `text` that takes at most `columns` columns, never cutting a UTF-8
// sequence (a byte that starts none takes one column, as terminals show it replaced).
std::string_view fitColumns(std::string_view text, size_t columns);

}  // namespace vornx
