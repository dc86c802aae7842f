#pragma once
// Reading a descriptor to its end, with a bound.
#include <cstddef>
#include <string>

namespace common {

// A bound no input reaches: half the address space.
inline constexpr size_t kNoReadLimit = ~size_t{0} / 2;

struct ReadAllStatus {
  int error = 0;          // errno of the read that failed; 0 when none did
  bool tooLarge = false;  // the input runs past the limit
  bool ok() const { return error == 0 && !tooLarge; }
};

// Appends to `out` what `fd` yields until end of input (EINTR is retried), or stops: with
// tooLarge after more than `limit` bytes (told before anything is read when the descriptor
// reports a larger size), or with the errno of a failed read. The bytes go straight into
// `out`, whose growth leaves no copies behind in freed memory, since the input may be a key;
// on failure `out` is wiped.
ReadAllStatus readAll(int fd, std::string& out, size_t limit = kNoReadLimit);

// A bound as error texts give it: "1 MiB" for whole mebibytes, else "N bytes".
std::string limitText(size_t bytes);

}  // namespace common
