#pragma once
// What a host's record holds as its text: the bytes of each stream the command wrote, in the
// order they arrived, and the tool's own words after them. Front ends choose what to show; vorn's
// report makes its result text from this (vorn/result_text.hpp).
//
// All bytes sit in one ChunkedBytes, so a large output is stored once and never moved; a short
// list of runs says which stream each stretch came from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunked_bytes.hpp"

namespace vorn {

enum class Stream : uint8_t {
  standardOutput,
  standardError,
  tool,  // the tool's own words: a failure's text, "timed out.", "killed by signal"
};

class HostOutput {
 public:
  // One stretch of bytes from one stream, [begin, end) in bytes().
  struct Run {
    size_t begin;
    size_t end;
    Stream stream;
  };

  HostOutput() = default;
  explicit HostOutput(ChunkedBytes::ChunkLimits limits) : bytes_(limits) {}
  // Records that carry only the tool's words are given them as a text.
  HostOutput& operator=(std::string_view toolText) {
    clear();
    append(Stream::tool, toolText);
    return *this;
  }

  // Each standard-error arrival stays a run of its own, even when empty: the colour mode paints
  // every piece of standard error as it came. Standard output and the tool's words join the run
  // before them when it is of the same stream.
  void append(Stream stream, std::string_view bytes);
  void clear();
  // Gives the spare room of the last chunk back once the capture is finished.
  void shrinkToFit() { bytes_.shrinkToFit(); }

  bool empty() const { return runs_.empty(); }
  const ChunkedBytes& bytes() const { return bytes_; }
  const std::vector<Run>& runs() const { return runs_; }

  // Calls f(view) for each piece of one stream's bytes, in order.
  template <typename F>
  void forEach(Stream stream, F&& f) const {
    for (const Run& r : runs_) {
      if (r.stream == stream) bytes_.forEach(r.begin, r.end, f);
    }
  }
  // One stream's bytes in one string: for tests and small texts.
  std::string str(Stream stream) const;

 private:
  ChunkedBytes bytes_;
  std::vector<Run> runs_;
};

}  // namespace vorn
