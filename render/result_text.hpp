#pragma once
// The text vorn shows for a record, made from the streams the record keeps apart: the only place
// where the output is chosen, painted and trimmed.
//
// Standard output and standard error both, interleaved as they arrived; with `smart`, standard
// error alone when the command failed and standard output alone otherwise; in colour (neither
// `smart` nor `disableColor`) every piece of standard error painted yellow while painting is
// active. Then the trailing-newline rule, and the tool's own words after the output on a line of
// their own. The text is a list of views on the record's bytes: it is never copied.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vorn {

struct TextMode {
  bool smart = false;
  bool disableColor = false;
};

// Gives back what `mode` never shows of the record: in smart mode, the stream the command's
// outcome leaves out. For records the report keeps until its end.
void releaseUnshown(result& r, TextMode mode);

class ResultText {
 public:
  // `r` must outlive the text and stay unchanged while it is used.
  ResultText(const result& r, TextMode mode);
  // The views may point into the text itself.
  ResultText(const ResultText&) = delete;
  ResultText& operator=(const ResultText&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls f(view) for each piece of the text in [begin, end), in order; no piece is empty.
  template <typename F>
  void forEach(size_t begin, size_t end, F&& f) const {
    size_t offset = 0;
    for (std::string_view p : pieces_) {
      const size_t pBegin = offset, pEnd = offset + p.size();
      offset = pEnd;
      if (pEnd <= begin) continue;
      if (pBegin >= end) break;
      const size_t from = begin > pBegin ? begin - pBegin : 0;
      const size_t to = (end < pEnd ? end : pEnd) - pBegin;
      f(p.substr(from, to - from));
    }
  }
  template <typename F>
  void forEach(F&& f) const {
    for (std::string_view p : pieces_) f(p);
  }

  // Position of the last occurrence of `needle`, also across pieces; npos when absent.
  size_t rfind(std::string_view needle) const;
  // The whole text in one string: for tests and small texts.
  std::string str() const;

 private:
  void add(std::string_view piece);
  // The trailing-newline rule, on what is there so far.
  void trimTrailingNewline(bool disableColor);
  // The last `count` bytes (fewer when the text is shorter).
  std::string tail(size_t count) const;
  void eraseByte(size_t pos);

  std::string yellow_;  // the start of standard error's paint, empty when not painting
  std::vector<std::string_view> pieces_;
  size_t size_ = 0;
};

}  // namespace vorn
