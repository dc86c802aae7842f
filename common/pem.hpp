#pragma once
// PEM blocks (RFC 7468) as key files carry them, with the leniency of common encoders: headers,
// CRLF line ends, blanks at the ends of lines.
#include <optional>
#include <string>
#include <string_view>

namespace common {

struct PemBlock {
  std::string_view label;  // views the text searched
  bool encrypted = false;  // a "Proc-Type" header says ENCRYPTED
  std::string der;         // the decoded body; may be key material, the caller wipes it
};

// The first well-formed block of `text`: a BEGIN line opening a line, optional "Name: value"
// headers, base64, and an END line repeating the label with nothing but blanks after it. A
// broken candidate (no END line, another label, bad base64) is passed over.
std::optional<PemBlock> findPemBlock(std::string_view text);

}  // namespace common
