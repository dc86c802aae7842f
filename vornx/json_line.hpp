#pragma once
// --json: one line per host as it finishes, vorn's record (its "result" the text vorn shows
// without colour) with the command's standard output and standard error apart. This is the line
// made from a record that kept its output; vornx itself writes it from its spool (json_spool),
// whose tests hold it to this one byte for byte.
#include <string>

#include "core/result.hpp"

namespace vornx {

// Appends the record's JSON object and a newline to `out`.
void appendJsonLine(std::string& out, const vorn::result& r);

}  // namespace vornx
