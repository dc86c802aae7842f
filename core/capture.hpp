#pragma once
// Where a remote command's output goes: the writers, the three capture modes and the
// trailing-newline rule applied to what they collected.
#include <memory>
#include <string_view>

#include "core/chunked_bytes.hpp"

namespace vorn {

// An output sink: Write takes one chunk and reports how much of it was taken.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual size_t Write(std::string_view chunk) = 0;
};

// Both streams into one buffer.
class SingleWriter : public Writer {
 public:
  size_t Write(std::string_view chunk) override {
    b.append(chunk);
    return chunk.size();
  }
  ChunkedBytes b;
};

// One buffer shared by two ColorWriter views.
class SingleColorWriter {
 public:
  ChunkedBytes b;
};

// A view on a SingleColorWriter; with `color` each chunk is painted yellow.
class ColorWriter : public Writer {
 public:
  ColorWriter(SingleColorWriter* w, bool color) : w_(w), color_(color) {}
  size_t Write(std::string_view chunk) override;

 private:
  SingleColorWriter* w_;
  bool color_;
};

// One host's output sinks in one capture mode.
class Capture {
 public:
  // smart: the streams apart, standard error kept when the command fails;
  // output: both streams into one buffer; colorOutput: the same, standard error painted.
  static Capture smartOutput();
  static Capture output();
  static Capture colorOutput();
  // One mode per host: smart, else plain, else colour.
  static Capture forSettings(bool smart, bool disableColor);

  void onStdout(std::string_view chunk) { stdout_->Write(chunk); }
  void onStderr(std::string_view chunk) { stderr_->Write(chunk); }
  // Hands over what was collected (moved out, never copied: it can be large). In smart mode
  // a failed run hands over standard error, any other run standard output.
  ChunkedBytes take(bool runFailed);

 private:
  bool smart_ = false;
  std::shared_ptr<Writer> stdout_;
  std::shared_ptr<Writer> stderr_;
  std::shared_ptr<SingleColorWriter> colorBuffer_;
};

// Trailing-newline rule on captured bytes: drops the final newline, or else, in colour, a newline
// just before a final reset sequence. Touches only the last few bytes.
void trimTrailingNewline(ChunkedBytes& b, bool disableColor);

}  // namespace vorn
