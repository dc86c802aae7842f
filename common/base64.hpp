#pragma once
// Standard base64 (RFC 4648 section 4), as used by PEM blocks and known_hosts lines.
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Decodes `text`, skipping spaces, tabs, CR and LF. Padding is required (the length without
// whitespace is a multiple of 4); anything else that is not in the alphabet fails.
std::optional<std::string> base64Decode(std::string_view text);

// Appends the encoding of `data` to `out`, with a line feed after every `lineLength` output
// characters when `lineLength` > 0 (and none after the last, partial line).
void base64Encode(std::string_view data, std::string& out, size_t lineLength = 0);

}  // namespace common
