/*
 * Converts between bytes and base64 text. Decoding looks each character up in a table built at
 * compile time, gathers four sextets in an accumulator and writes three bytes, then settles a last
 * partial group by its padding. Encoding takes three bytes at a time and sends each output
 * character through one lambda that also breaks the lines.
 */
#include "common/base64.hpp"

#include <array>
#include <cstdint>

namespace common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kSkip = 0xFE;
constexpr uint8_t kBad = 0xFF;

// kSkip and kBad lie above 63, so neither can be taken for a sextet.
constexpr std::array<uint8_t, 256> MakeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (uint8_t i = 0; i < 64; i++) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  t[' '] = t['\t'] = t['\r'] = t['\n'] = kSkip;
  return t;
}
constexpr std::array<uint8_t, 256> kTable = MakeTable();

}  // namespace

std::optional<std::string> base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int have = 0;  // sextets in acc
  int pad = 0;
  for (unsigned char c : text) {
    uint8_t v = kTable[c];
    if (v == kSkip) continue;
    // '=' is kBad in the table, so it must be handled before the check for bad characters.
    if (c == '=') {
      // Padding only completes the last quantum: "xx==" or "xxx=".
      if (have < 2 || ++pad + have > 4) return std::nullopt;
      continue;
    }
    // Data after padding is refused: "QQ==QQ==" fails at its third Q.
    if (v == kBad || pad > 0) return std::nullopt;
    acc = (acc << 6) | v;
    if (++have == 4) {
      out.push_back(static_cast<char>(acc >> 16));
      out.push_back(static_cast<char>(acc >> 8));
      out.push_back(static_cast<char>(acc));
      acc = 0;
      have = 0;
    }
  }
  if (pad > 0) {
    if (have + pad != 4) return std::nullopt;
    // Two sextets hold 12 bits, of which the top 8 are the byte: "QQ==" gives 16 * 64 + 16 = 1040,
    // and 1040 >> 4 is 65, 'A'. Three sextets hold 18 bits and give two bytes.
    if (have == 2) {
      out.push_back(static_cast<char>(acc >> 4));
    } else {
      out.push_back(static_cast<char>(acc >> 10));
      out.push_back(static_cast<char>(acc >> 2));
    }
  } else if (have != 0) {
    return std::nullopt;
  }
  return out;
}

void base64Encode(std::string_view data, std::string& out, size_t lineLength) {
  size_t encoded = (data.size() + 2) / 3 * 4;
  out.reserve(out.size() + encoded + (lineLength ? encoded / lineLength : 0));
  size_t col = 0;
  auto put = [&](char c) {
    // The break waits for the next character, so output ending exactly on a full line gets no line
    // feed.
    if (lineLength != 0 && col == lineLength) {
      out.push_back('\n');
      col = 0;
    }
    out.push_back(c);
    col++;
  };
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint8_t>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  size_t rest = data.size() - i;
  // One left-over byte gives two characters and "==", two give three and "=": "A" becomes "QQ=="
  // and "AB" becomes "QUI=".
  if (rest > 0) {
    uint32_t v = byte(i) << 16;
    if (rest == 2) v |= byte(i + 1) << 8;
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    put('=');
  }
}

}  // namespace common
