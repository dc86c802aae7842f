/*
 * Finds the first usable PEM block in a text and decodes its base64 body. The search keeps two
 * views: one where the next BEGIN is sought, and one that steps over header lines to the data.
 * When a candidate's END line or base64 fails, the search resumes just behind its BEGIN line, and
 * it gives up when no further BEGIN turns up.
 */
#include "common/pem.hpp"

#include "common/base64.hpp"

namespace common {
namespace {

// One line of `data` without its line end and trailing blanks; `rest` is what follows it.
std::string_view getLine(std::string_view data, std::string_view& rest) {
  // Without a newline nl is npos, so the line is all of the data and rest becomes empty.
  size_t nl = data.find('\n');
  std::string_view line = data.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<PemBlock> findPemBlock(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  constexpr std::string_view kDashes = "-----";
  std::string_view rest = text;
  for (;;) {
    // BEGIN must open a line.
    if (rest.substr(0, kBegin.size()) == kBegin) {
      rest.remove_prefix(kBegin.size());
    } else {
      // The newline in the pattern ties BEGIN to a line start; the extra 1 below skips it.
      size_t at = rest.find("\n-----BEGIN ");
      if (at == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(at + 1 + kBegin.size());
    }
    std::string_view body;
    std::string_view typeLine = getLine(rest, body);
    if (typeLine.size() < kDashes.size() ||
        typeLine.substr(typeLine.size() - kDashes.size()) != kDashes) {
      continue;
    }
    PemBlock block;
    block.label = typeLine.substr(0, typeLine.size() - kDashes.size());

    bool headers = false;
    for (;;) {
      if (body.empty()) return std::nullopt;
      std::string_view next;
      std::string_view line = getLine(body, next);
      size_t colon = line.find(':');
      // Base64 has no colon, so the first line without one ends the headers; it stays in body.
      if (colon == std::string_view::npos) break;
      headers = true;
      if (trimBlanks(line.substr(0, colon)) == "Proc-Type" &&
          line.substr(colon + 1).find("ENCRYPTED") != std::string_view::npos) {
        block.encrypted = true;
      }
      body = next;
    }

    size_t endAt;
    size_t trailerAt;
    // With an empty block END directly follows the BEGIN line, so body holds no newline before it
    // for the search below to match.
    if (!headers && body.substr(0, kEnd.size()) == kEnd) {
      endAt = 0;
      trailerAt = kEnd.size();
    } else {
      endAt = body.find("\n-----END ");
      if (endAt == std::string_view::npos) {
        // body starts at a line start, so a BEGIN right there is caught by the prefix test.
        rest = body;
        continue;
      }
      trailerAt = endAt + 1 + kEnd.size();
    }
    // The END line repeats the label and ends in dashes, with nothing but blanks after it.
    std::string_view trailer = body.substr(trailerAt);
    // For the label "RSA PRIVATE KEY" this is 15 + 5 = 20 characters.
    size_t want = block.label.size() + kDashes.size();
    std::string_view afterEnd;
    if (trailer.size() < want || trailer.substr(0, block.label.size()) != block.label ||
        trailer.substr(block.label.size(), kDashes.size()) != kDashes ||
        !getLine(trailer.substr(want), afterEnd).empty()) {
      rest = body;
      continue;
    }
    std::optional<std::string> der = base64Decode(body.substr(0, endAt));
    if (!der) {
      rest = body;
      continue;
    }
    block.der = std::move(*der);
    return block;
  }
}

}  // namespace common
