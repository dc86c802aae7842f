#pragma once
// What a host's record holds as its text: the bytes of each stream the command wrote and the
// order in which they arrived, then the tool's own words. Front ends choose what to show; vorn's
// report makes its result text from this (render/result_text.hpp).
//
// Each stream's bytes sit in a ChunkedBytes of their own, so a large output is stored once and
// never moved, and a stream no one will show can be given back whole; a short list of runs says
// in which order the stretches of the streams came.
#include <array>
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
  // One stretch of one stream, [begin, end) in bytes(stream).
  struct Run {
    size_t begin;
    size_t end;
    Stream stream;
  };

  HostOutput() = default;
  explicit HostOutput(ChunkedBytes::ChunkLimits limits)
      : streams_{ChunkedBytes(limits), ChunkedBytes(limits), ChunkedBytes(limits)} {}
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
  // Gives one stream's bytes back, with its runs: for a front end that will never show it.
  void release(Stream stream);
  // Gives the spare room of the last chunks back once the capture is finished.
  void shrinkToFit();

  bool empty() const { return runs_.empty(); }
  const ChunkedBytes& bytes(Stream stream) const { return streams_[index(stream)]; }
  const std::vector<Run>& runs() const { return runs_; }
  // Bytes of all streams together.
  size_t size() const;

  // One stream's bytes in one string: for tests and small texts.
  std::string str(Stream stream) const { return bytes(stream).str(); }

 private:
  static size_t index(Stream s) { return static_cast<size_t>(s); }

  std::array<ChunkedBytes, 3> streams_;
  std::vector<Run> runs_;
};

}  // namespace vorn
