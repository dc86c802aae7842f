#pragma once
// The text-mode line of one admitted record.
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vorn {

// The switches of the run record that shape a result line.
struct LineOptions {
  bool disableColor = false;
  bool oneLine = false;
  bool quiet = false;
  bool displayDT = false;
  bool smart = false;
};

// Receives a report's bytes piece by piece; a piece is valid only during the call.
using PieceSink = std::function<void(std::string_view)>;

// The line, newline included, handed to `put` in order: small texts of its own and views of the
// record's output, which is never copied. `r.Result` is taken as it stands (the caller has
// already emptied it under quiet).
void writeResultLine(const result& r, const LineOptions& o, const PieceSink& put);

// The same line in one string.
std::string resultLine(const result& r, const LineOptions& o);

}  // namespace vorn
