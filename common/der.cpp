/*
 * Reads DER by cutting elements off the front of a view, so results point into the caller's
 * buffer, which must outlive them. read checks tag and length for the typed readers built on it,
 * and failures pass through fail, which fills the caller's KeyError. openDerSequence comes first
 * and yields the body for a second reader.
 */
#include "common/der.hpp"

#include <cstdint>

#include "common/ssh_wire.hpp"

namespace common {

bool DerReader::read(uint8_t want, DerField field, std::string_view& content) {
  if (in_.empty()) return fail(KeyFault::derTruncated, field);
  uint8_t got = static_cast<uint8_t>(in_[0]);
  if (got != want) {
    // fail resets the whole error, so the tags have to be stored after it.
    fail(KeyFault::derUnexpectedTag, field);
    error_.expectedTag = want;
    error_.foundTag = got;
    return false;
  }
  if (in_.size() < 2) return fail(KeyFault::derTruncated, field);
  size_t len = static_cast<uint8_t>(in_[1]);
  size_t header = 2;
  if (len == 0x80) return fail(KeyFault::derIndefiniteLength, field);
  if (len > 0x80) {
    // The low seven bits count the length bytes that follow: 82 01 0A means two bytes and a length
    // of 266.
    size_t n = len & 0x7F;
    if (n > 4) return fail(KeyFault::derLengthTooLarge, field);
    if (in_.size() < 2 + n) return fail(KeyFault::derTruncated, field);
    len = 0;
    for (size_t i = 0; i < n; i++) len = (len << 8) | static_cast<uint8_t>(in_[2 + i]);
    // Lengths below 128 must use the short form and longer ones no leading zero, so 81 7F and 82
    // 00 80 both fail.
    if (len < 0x80 || static_cast<uint8_t>(in_[2]) == 0) {
      return fail(KeyFault::derLengthNotMinimal, field);
    }
    header += n;
  }
  // `header` bytes are known to be present, so the subtraction cannot wrap, while header + len
  // could where size_t has 32 bits.
  if (in_.size() - header < len) return fail(KeyFault::derTruncated, field);
  content = in_.substr(header, len);
  in_.remove_prefix(header + len);
  return true;
}

bool DerReader::readUnsigned(DerField field, std::string_view& magnitude) {
  std::string_view c;
  if (!read(der_tag::kInteger, field, c)) return false;
  if (c.empty()) return fail(KeyFault::derEmptyInteger, field);
  // A leading 00 or FF is allowed only when the sign bit needs it: 00 80 passes as 128, 00 7F and
  // FF 80 fail.
  if (c.size() > 1 && ((c[0] == '\0' && !(c[1] & 0x80)) || (c[0] == '\xFF' && (c[1] & 0x80)))) {
    return fail(KeyFault::derIntegerNotMinimal, field);
  }
  if (c[0] & 0x80) return fail(KeyFault::derNegativeInteger, field);
  magnitude = stripLeadingZeros(c);
  return true;
}

bool DerReader::readSmall(DerField field, int& value) {
  std::string_view m;
  if (!readUnsigned(field, m)) return false;
  if (m.size() > 2) return fail(KeyFault::derValueTooLarge, field);
  value = 0;
  for (char ch : m) value = (value << 8) | static_cast<uint8_t>(ch);
  return true;
}

bool DerReader::finish() {
  if (!in_.empty()) return fail(KeyFault::derTrailingData, DerField::outerStructure);
  return true;
}

bool DerReader::fail(KeyFault fault, DerField field) {
  error_ = KeyError{};
  error_.fault = fault;
  error_.structure = what_;
  error_.field = field;
  return false;
}

bool openDerSequence(std::string_view der, DerStructure what, KeyError& error,
                     std::string_view& inner) {
  DerReader top(der, what, error);
  return top.read(der_tag::kSequence, DerField::outerStructure, inner) && top.finish();
}

}  // namespace common
