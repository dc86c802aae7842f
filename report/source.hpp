#pragma once
// Bytes of one input (a file or standard input) read in blocks, with the count of bytes taken so
// that errors can name their offset. The JSON parser reads through ByteIterator.
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace vornreport {

class ByteSource {
 public:
  explicit ByteSource(int fd) : fd_(fd) {}
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // True when every byte has been taken (or reading failed: see readError).
  bool atEnd() { return pos_ == len_ && !fill(); }
  char peek() { return buf_[pos_]; }  // only after !atEnd()
  char take() {
    ++taken_;
    return buf_[pos_++];
  }
  size_t taken() const { return taken_; }
  // The first bytes of the input (up to 256), to tell what it is when it is no JSON.
  std::string_view head() const { return head_; }
  // The reason reading stopped early, empty after a clean end of input.
  const std::string& readError() const { return readError_; }

 private:
  bool fill();

  int fd_;
  char buf_[1 << 16];
  size_t pos_ = 0;
  size_t len_ = 0;
  size_t taken_ = 0;
  std::string head_;
  std::string readError_;
};

// An input iterator over a ByteSource; a default-made one is the end. All copies share the
// source, as the parser keeps its own copy.
class ByteIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  ByteIterator() = default;
  explicit ByteIterator(ByteSource* s) : s_(s) {}
  char operator*() const { return s_->peek(); }
  ByteIterator& operator++() {
    s_->take();
    return *this;
  }
  bool operator==(const ByteIterator& o) const { return ended() == o.ended(); }
  bool operator!=(const ByteIterator& o) const { return !(*this == o); }

 private:
  bool ended() const { return s_ == nullptr || s_->atEnd(); }
  ByteSource* s_ = nullptr;
};

}  // namespace vornreport
