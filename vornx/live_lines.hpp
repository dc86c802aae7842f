#pragma once
// -L: the pieces of output hosts send, as whole lines with the host in front ("web01: text";
// "web01!: text" for standard error and vornx's own words about the host), so that lines of
// different hosts never cut into each other and every line can be grepped by its host.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/host_output.hpp"

namespace vornx {

// A line longer than this is written in pieces of this size, each with the host in front: memory
// stays bounded however long a line a host prints without a newline.
inline constexpr size_t kLineLimit = size_t{64} << 10;

class LiveLines {
 public:
  // `names[i]` is shown for host i.
  explicit LiveLines(std::vector<std::string> names, size_t lineLimit = kLineLimit);

  // Appends to `out` the lines that `bytes` completes for host `host`; keeps the rest.
  void add(size_t host, vorn::Stream stream, std::string_view bytes, std::string& out);
  // Appends the host's unfinished lines, each ended with a newline: when the host is done.
  void finish(size_t host, std::string& out);

 private:
  struct Unfinished {
    std::string output, error;  // the standard error's holds vornx's words too
  };
  void line(size_t host, bool error, std::string_view text, std::string& out) const;

  std::vector<std::string> names_;
  size_t lineLimit_;
  // Only hosts in the middle of a line have an entry.
  std::unordered_map<size_t, Unfinished> unfinished_;
};

}  // namespace vornx
