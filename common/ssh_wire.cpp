/*
 * Decodes and encodes length-prefixed binary fields, with integers high byte first. In WireReader,
 * mpint builds on str and str on u32, each moving the shared view past what it took; the views
 * handed out point into the caller's buffer, which must outlive them.
 */
#include "common/ssh_wire.hpp"

namespace common {

bool WireReader::u32(uint32_t& value) {
  if (in_.size() < 4) return false;
  value = (uint32_t{static_cast<uint8_t>(in_[0])} << 24) |
          (uint32_t{static_cast<uint8_t>(in_[1])} << 16) |
          (uint32_t{static_cast<uint8_t>(in_[2])} << 8) | static_cast<uint8_t>(in_[3]);
  in_.remove_prefix(4);
  return true;
}

bool WireReader::str(std::string_view& value) {
  std::string_view before = in_;
  uint32_t len = 0;
  if (!u32(len) || in_.size() < len) {
    // u32 may already have taken the length, so the view is put back to keep a failed read from
    // consuming anything.
    in_ = before;
    return false;
  }
  value = in_.substr(0, len);
  in_.remove_prefix(len);
  return true;
}

bool WireReader::mpint(std::string_view& magnitude) {
  std::string_view before = in_;
  std::string_view s;
  if (!str(s)) return false;
  if (!s.empty() && (static_cast<uint8_t>(s[0]) & 0x80) != 0) {
    in_ = before;
    return false;
  }
  magnitude = stripLeadingZeros(s);
  return true;
}

void putU32(std::string& out, uint32_t value) {
  const char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                     static_cast<char>(value >> 8), static_cast<char>(value)};
  out.append(b, 4);
}

void putStr(std::string& out, std::string_view value) {
  putU32(out, static_cast<uint32_t>(value.size()));
  out.append(value);
}

void putMpint(std::string& out, std::string_view magnitude) {
  // A set top bit would read as negative: 0x80 is written as length 2, then 00 80.
  const bool pad = !magnitude.empty() && (static_cast<uint8_t>(magnitude[0]) & 0x80) != 0;
  putU32(out, static_cast<uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) out.push_back('\0');
  out.append(magnitude);
}

std::string_view stripLeadingZeros(std::string_view v) {
  while (!v.empty() && v.front() == '\0') v.remove_prefix(1);
  return v;
}

}  // namespace common
