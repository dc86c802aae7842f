#include "hostset/ranged_text.hpp"

#include "hostset/range_numbers.hpp"

namespace hostset {

void appendLiteral(RangedText& pieces, std::string_view text) {
  if (pieces.empty() || !pieces.back().runs.empty()) pieces.emplace_back();
  pieces.back().literal.append(text);
}

std::optional<uint64_t> valueCount(const std::vector<NumberRun>& runs, uint64_t limit) {
  uint64_t n = 0;
  for (const NumberRun& r : runs) {
    // n + (last - first + 1) > limit, written so that nothing wraps: n stays at most `limit`.
    if (r.last - r.first >= limit - n) return std::nullopt;
    n += r.last - r.first + 1;
  }
  return n;
}

std::optional<uint64_t> textCount(const RangedText& pieces, uint64_t limit) {
  uint64_t n = 1;
  for (const RangedPiece& p : pieces) {
    if (p.runs.empty()) continue;
    const auto values = valueCount(p.runs, limit);
    if (!values || *values == 0 || n > limit / *values) return std::nullopt;
    n *= *values;
  }
  if (n > limit) return std::nullopt;
  return n;
}

void forEachText(const RangedText& pieces, const std::function<void(std::string&&)>& each) {
  // An odometer over the ranges: for each piece, the run it is in and the value in that run.
  std::vector<size_t> run(pieces.size(), 0);
  std::vector<uint64_t> value(pieces.size(), 0);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].runs.empty()) continue;
    value[i] = pieces[i].runs.front().first;
  }
  size_t length = 0;  // of the text before: the next is as long or a digit longer
  for (;;) {
    std::string text;
    text.reserve(length + 1);
    for (size_t i = 0; i < pieces.size(); ++i) {
      const RangedPiece& p = pieces[i];
      text += p.runs.empty() ? p.literal : formatNumber(value[i], p.runs[run[i]].width);
    }
    length = text.size();
    each(std::move(text));
    // The last range turns fastest; past its end it starts again and the one before turns.
    size_t i = pieces.size();
    for (;;) {
      if (i == 0) return;
      const std::vector<NumberRun>& runs = pieces[--i].runs;
      if (runs.empty()) continue;
      if (value[i] < runs[run[i]].last) {
        ++value[i];
        break;
      }
      if (run[i] + 1 < runs.size()) {
        value[i] = runs[++run[i]].first;
        break;
      }
      run[i] = 0;
      value[i] = runs.front().first;
    }
  }
}

}  // namespace hostset
