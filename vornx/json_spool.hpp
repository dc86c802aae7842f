#pragma once
// --json without keeping the hosts' output in memory. Each host's pieces go, as they arrive, to
// an unnamed temporary file of its own; when its record comes, the host's line is written from
// that file in slices of a few kilobytes and the file is dropped. vornx's memory then stays flat
// however much the hosts print; the disk holds what the running hosts have printed so far.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/expected.hpp"
#include "common/fd.hpp"
#include "core/result.hpp"

namespace vornx {

class JsonSpool {
 public:
  // Files go to `dir` ($TMPDIR, else /tmp): they have no name there and vanish with vornx.
  explicit JsonSpool(std::string dir);

  common::Status add(uint32_t host, vorn::Stream stream, std::string_view bytes);
  // Where a line goes, a slice at a time: false once the destination takes no more (it has said
  // why itself), and nothing more is written.
  using Write = std::function<bool(std::string_view slice)>;

  // Writes the host's line (as appendJsonLine makes it from a record that kept its output)
  // through `write`, the output read back from the host's file; then forgets the host. `r` holds
  // no output of the command, only the tool's words. An error when the host's output could not
  // all be kept or read back: the line then holds what could.
  common::Status writeLine(uint32_t host, const vorn::result& r, const Write& write);

 private:
  struct Stretch {
    vorn::Stream stream;
    uint64_t offset;  // in the file
    uint64_t size;
  };
  struct Spooled {
    common::UniqueFd file;
    uint64_t size = 0;
    std::vector<Stretch> stretches;  // in arrival order; a stream's stretches in a row joined
    bool cut = false;  // a write failed: what came after it is not there
  };

  const std::string dir_;
  std::unordered_map<uint32_t, Spooled> hosts_;
};

// The directory for temporary files: $TMPDIR when set, else /tmp.
std::string temporaryDirectory();

}  // namespace vornx
