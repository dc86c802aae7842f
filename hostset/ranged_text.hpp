#pragma once
// A text with numeric ranges, parsed but not expanded ("web[01-03].x" is "web", the numbers 1 to 3
// padded to two digits, ".x"): how many texts it stands for is known from its ranges alone, so an
// entry that stands for too many is refused before a single text is made.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostset {

// Consecutive values of a range as written: "08-10" is 8 to 10 padded to two digits, "7" is 7
// alone. first <= last.
struct NumberRun {
  uint64_t first = 0;
  uint64_t last = 0;
  size_t width = 0;  // 0: not padded
};

// A piece of the text: characters that stand for themselves (no runs), or a range's runs in order.
struct RangedPiece {
  std::string literal;
  std::vector<NumberRun> runs;
};
using RangedText = std::vector<RangedPiece>;

// Appends characters that stand for themselves: to the last piece when it is literal.
void appendLiteral(RangedText& pieces, std::string_view text);

// How many values the runs hold; nothing past `limit`. Never overflows.
std::optional<uint64_t> valueCount(const std::vector<NumberRun>& runs, uint64_t limit);

// How many texts the pieces stand for, the product of their ranges' counts; nothing past
// `limit`. Never overflows, and makes none of the texts.
std::optional<uint64_t> textCount(const RangedText& pieces, uint64_t limit);

// Calls `each` with every text of the pieces in order, the first range the slowest to change.
// One text is held at a time: count first, this makes them all.
void forEachText(const RangedText& pieces, const std::function<void(std::string&&)>& each);

}  // namespace hostset
