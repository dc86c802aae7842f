#pragma once
// Texts of failed system calls, and thread start-up as a value.
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/expected.hpp"

namespace common {

// The system's reason for `err`, lower-cased like every other error text of the program.
std::string errnoText(int err);

// "what: reason", e.g. "eventfd: too many open files".
Error osError(std::string_view what, int err);

// Starts a thread running `f`. The platform refuses threads by throwing; a failure here is an
// expected outcome (a process or memory limit), so it comes back as "what: reason".
template <typename F>
Expected<std::thread> startThread(std::string_view what, F&& f) {
  try {
    return std::thread(std::forward<F>(f));
  } catch (const std::system_error& e) {
    return osError(what, e.code().value());
  }
}

}  // namespace common
