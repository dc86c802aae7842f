/*
 * Checks and expands percent tokens in path text. Both public functions ask valueOf which letters
 * are known, so a token added there is accepted by the check and replaced by the expansion alike.
 */
#include "common/ssh_tokens.hpp"

namespace common {
namespace {

const std::string* valueOf(char token, const TokenValues& v) {
  switch (token) {
    case 'd': return &v.home;
    case 'h': return &v.hostName;
    case 'i': return &v.uid;
    case 'k': return &v.hostKeyAlias;
    case 'l': return &v.localHost;
    case 'n': return &v.originalHost;
    case 'p': return &v.port;
    case 'r': return &v.remoteUser;
    case 'u': return &v.localUser;
    default: return nullptr;
  }
}

}  // namespace

std::optional<std::string> unknownToken(std::string_view text) {
  const TokenValues none;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 == text.size()) return std::string("%");
    // Stepping onto the second character consumes the pair, so in "%%h" the "h" is plain text, not
    // a token.
    const char token = text[++i];
    if (token != '%' && valueOf(token, none) == nullptr) return std::string{'%', token};
  }
  return std::nullopt;
}

std::string expandPath(std::string_view text, const TokenValues& values) {
  std::string out;
  if (text == "~" || text.substr(0, 2) == "~/") {
    out = values.home;
    text.remove_prefix(1);
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string* value = i + 1 < text.size() && text[i] == '%' ? valueOf(text[i + 1], values)
                                                                      : nullptr;
    if (value != nullptr) {
      // The value goes straight to the output and is not scanned again, so a percent sign inside
      // it stays literal.
      out += *value;
      ++i;
    } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace common
