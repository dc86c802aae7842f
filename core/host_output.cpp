/*
 * Stores each stream's bytes apart and notes their arrival order as runs, whose offsets count
 * within their own stream, so append has to update both together.
 */
#include "core/host_output.hpp"

#include <algorithm>

namespace vorn {

void HostOutput::append(Stream stream, std::string_view bytes) {
  ChunkedBytes& b = streams_[index(stream)];
  const size_t at = b.size();
  b.append(bytes);
  if (stream != Stream::standardError) {
    if (bytes.empty()) return;
    if (!runs_.empty() && runs_.back().stream == stream) {
      runs_.back().end = b.size();
      return;
    }
  }
  // Output "ab", error "x", output "c" give the runs [0,2), [0,1) and [2,3).
  runs_.push_back(Run{at, b.size(), stream});
}

void HostOutput::clear() {
  for (ChunkedBytes& b : streams_) b.clear();
  runs_.clear();
  runs_.shrink_to_fit();
}

void HostOutput::release(Stream stream) {
  streams_[index(stream)].clear();
  // The other streams' runs stay valid, since their offsets never count the released bytes.
  std::erase_if(runs_, [stream](const Run& r) { return r.stream == stream; });
}

void HostOutput::shrinkToFit() {
  for (ChunkedBytes& b : streams_) b.shrinkToFit();
}

size_t HostOutput::size() const {
  size_t n = 0;
  for (const ChunkedBytes& b : streams_) n += b.size();
  return n;
}

}  // namespace vorn
