#include "core/host_output.hpp"

#include <string>

namespace vorn {

void HostOutput::append(Stream stream, std::string_view bytes) {
  const size_t at = bytes_.size();
  bytes_.append(bytes);
  if (stream != Stream::standardError) {
    if (bytes.empty()) return;
    if (!runs_.empty() && runs_.back().stream == stream) {
      runs_.back().end = bytes_.size();
      return;
    }
  }
  runs_.push_back(Run{at, bytes_.size(), stream});
}

void HostOutput::clear() {
  bytes_.clear();
  runs_.clear();
  runs_.shrink_to_fit();
}

std::string HostOutput::str(Stream stream) const {
  std::string out;
  forEach(stream, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace vorn
