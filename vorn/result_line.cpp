/*
 * Turns one record into its text line by handing pieces to a sink in order: a head built in one
 * string, then views of the output, then a newline. How the output is coloured is settled before
 * anything is sent, since the red start must precede the text. The string form takes the same path
 * with a sink that appends.
 */
#include "vorn/result_line.hpp"

#include "common/palette.hpp"
#include "core/outcome_table.hpp"
#include "render/result_text.hpp"
#include "render/time_format.hpp"

namespace vorn {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kTimedOut = "timed out."sv;

}  // namespace

void writeResultLine(const result& r, const LineOptions& o, const PieceSink& put) {
  const ResultText output(r, TextMode{o.smart, o.disableColor});
  // Output starts on a line of its own unless one-line mode is set; empty output adds no blank
  // line.
  const bool lineBreak = !output.empty() && !o.oneLine;

  std::string successText = r.Success ? "true" : "false";
  enum class Paint { none, whole, lastTimedOut };
  Paint outputPaint = Paint::none;
  if (!o.disableColor) {
    // Only negative exit codes paint the output: a timeout just its last notice, the others the
    // whole text. With a positive code such as 1 the output stays plain and only the success word
    // is coloured.
    if (r.ExitCode < 0 && !o.quiet) {
      outputPaint = r.ExitCode == vorn::VORNTimeoutExitCode ? Paint::lastTimedOut : Paint::whole;
    }
    successText = r.Success ? common::GreenFunc(r.Success) : common::RedFunc(r.Success);
  }

  std::string took = formatTook(elapsed(r.StartTime, r.EndTime));
  if (o.displayDT) took = took + " [" + formatDateTime(r.EndTime) + "]";

  std::string head;
  head.reserve(r.Address.size() + took.size() + successText.size() + 48);
  head.push_back('[');
  head.append(std::to_string(r.Id));
  head.append("] ");
  head.append(took);
  head.append(" [");
  head.append(successText);
  head.push_back(':');
  head.append(std::to_string(r.ExitCode));
  head.append("] ");
  head.append(r.Address);
  head.push_back(' ');
  put(head);

  switch (outputPaint) {
    case Paint::none:
      if (lineBreak) put("\n");
      output.forEach(put);
      break;
    case Paint::whole: {
      // The leading line break is painted with the text.
      put(common::paintStart(common::Red));
      if (lineBreak) put("\n");
      output.forEach(put);
      put(common::paintReset());
      break;
    }
    case Paint::lastTimedOut: {
      // The timeout text always ends the output; captured text may contain it earlier too.
      if (lineBreak) put("\n");
      // Searching from the end picks the right notice: in "timed out.\ntimed out." the match is at
      // 11, so the first one stays plain.
      const size_t pos = output.rfind(kTimedOut);
      if (pos == std::string::npos) {
        output.forEach(put);
        break;
      }
      output.forEach(0, pos, put);
      put(common::RedFunc(kTimedOut));
      output.forEach(pos + kTimedOut.size(), output.size(), put);
      break;
    }
  }
  put("\n");
}

std::string resultLine(const result& r, const LineOptions& o) {
  std::string line;
  line.reserve(r.Result.size() + r.Address.size() + 64);
  writeResultLine(r, o, [&line](std::string_view piece) { line.append(piece); });
  return line;
}

}  // namespace vorn
