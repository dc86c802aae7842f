#pragma once
// The password prompt on the controlling terminal.
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace common {

// Writes `prompt` to `promptFd` (standard output unless told otherwise) and reads one line
// with echo off from standard input when it is a terminal, else from /dev/tty; a newline follows
// the prompt. Backspace (0x08) removes the last byte, carriage return is skipped. End of input
// with nothing typed is the error "EOF". The terminal's settings are restored in every case:
// an interrupt, terminate or quit signal while reading restores them and then hands the signal
// to the handler the program had set for it, else (and when that handler returns) ends the
// process by that signal with its default action.
Expected<std::string> ReadPassword(std::string_view prompt, int promptFd = 1);

// The reading part of ReadPassword on the terminal `fd` (no prompt, no newline). Writes
// nothing; restores the terminal's settings before returning.
Expected<std::string> readPasswordFrom(int fd, const char* name);

}  // namespace common
