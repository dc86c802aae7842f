/*
 * Percent-encodes an address byte by byte into a file name. The kept set leaves out the percent
 * sign, so an encoded byte cannot be confused with literal text.
 */
#include "hostset/safe_name.hpp"

namespace hostset {
namespace {

bool kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == ':' || c == '@' || c == '+';
}

}  // namespace

std::string safeName(std::string_view address) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    if (kept(c) && !(i == 0 && c == '.')) {
      out.push_back(c);
      continue;
    }
    // Without the cast, a negative char would index before kHex; 0xC3 gives C, then 3.
    const auto b = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  // The empty address: "%" alone is no encoding of anything else.
  if (out.empty()) out = "%";
  return out;
}

}  // namespace hostset
