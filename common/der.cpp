#include "common/der.hpp"

#include <cstdint>

#include "common/ssh_wire.hpp"

namespace common {
namespace {

const char* tagName(uint8_t t) {
  switch (t) {
    case der_tag::kInteger:
      return "INTEGER";
    case der_tag::kBitString:
      return "BIT STRING";
    case der_tag::kOctetString:
      return "OCTET STRING";
    case der_tag::kNull:
      return "NULL";
    case der_tag::kOid:
      return "OBJECT IDENTIFIER";
    case der_tag::kSequence:
      return "SEQUENCE";
    default:
      return nullptr;
  }
}

std::string oidText(std::string_view oid) {
  std::string out;
  uint64_t v = 0;
  bool first = true;
  for (unsigned char c : oid) {
    v = (v << 7) | (c & 0x7F);
    if (c & 0x80) continue;
    if (first) {
      uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
      out = std::to_string(a) + "." + std::to_string(v - a * 40);
      first = false;
    } else {
      out += "." + std::to_string(v);
    }
    v = 0;
  }
  return out;
}

}  // namespace

bool DerReader::read(uint8_t want, const char* field, std::string_view& content) {
  if (in_.empty()) return syntaxError("data truncated");
  uint8_t got = static_cast<uint8_t>(in_[0]);
  if (got != want) {
    std::string text = std::string(field) + ": expected " + tagName(want);
    if (const char* name = tagName(got)) text += std::string(", found ") + name;
    return structureError(text);
  }
  if (in_.size() < 2) return syntaxError("data truncated");
  size_t len = static_cast<uint8_t>(in_[1]);
  size_t header = 2;
  if (len == 0x80) return syntaxError("indefinite length");
  if (len > 0x80) {
    size_t n = len & 0x7F;
    if (n > 4) return syntaxError("length too large");
    if (in_.size() < 2 + n) return syntaxError("data truncated");
    len = 0;
    for (size_t i = 0; i < n; i++) len = (len << 8) | static_cast<uint8_t>(in_[2 + i]);
    if (len < 0x80 || static_cast<uint8_t>(in_[2]) == 0) {
      return syntaxError("length not minimally encoded");
    }
    header += n;
  }
  if (in_.size() - header < len) return syntaxError("data truncated");
  content = in_.substr(header, len);
  in_.remove_prefix(header + len);
  return true;
}

bool DerReader::readUnsigned(const char* field, std::string_view& magnitude) {
  std::string_view c;
  if (!read(der_tag::kInteger, field, c)) return false;
  if (c.empty()) return structureError(std::string(field) + ": empty integer");
  if (c.size() > 1 && ((c[0] == '\0' && !(c[1] & 0x80)) || (c[0] == '\xFF' && (c[1] & 0x80)))) {
    return structureError(std::string(field) + ": integer not minimally-encoded");
  }
  if (c[0] & 0x80) {
    error_ = std::string("x509: ") + what_ + ": negative " + field;
    return false;
  }
  magnitude = stripLeadingZeros(c);
  return true;
}

bool DerReader::readSmall(const char* field, int& value) {
  std::string_view m;
  if (!readUnsigned(field, m)) return false;
  if (m.size() > 2) return structureError(std::string(field) + ": value too large");
  value = 0;
  for (char ch : m) value = (value << 8) | static_cast<uint8_t>(ch);
  return true;
}

bool DerReader::finish() {
  if (!in_.empty()) return syntaxError("trailing data");
  return true;
}

bool DerReader::structureError(const std::string& detail) {
  error_ = std::string("asn1: structure error: ") + what_ + ": " + detail;
  return false;
}

bool DerReader::syntaxError(const std::string& detail) {
  error_ = std::string("asn1: syntax error: ") + what_ + ": " + detail;
  return false;
}

bool openDerSequence(std::string_view der, const char* what, std::string& error,
                     std::string_view& inner) {
  DerReader top(der, what, error);
  return top.read(der_tag::kSequence, "outer structure", inner) && top.finish();
}

std::string oidName(std::string_view oid) {
  struct Known {
    std::string_view oid;
    const char* name;
  };
  static constexpr Known kKnown[] = {
      {std::string_view("\x2B\x65\x71", 3), "Ed448"},
      {std::string_view("\x2B\x65\x6E", 3), "X25519"},
      {std::string_view("\x2B\x65\x6F", 3), "X448"},
      {std::string_view("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0A", 9), "RSASSA-PSS"},
      {std::string_view("\x2B\x81\x04\x00\x0A", 5), "secp256k1"},
      {std::string_view("\x2B\x81\x04\x00\x21", 5), "P-224"},
      {std::string_view("\x2B\x24\x03\x03\x02\x08\x01\x01\x07", 9), "brainpoolP256r1"},
  };
  std::string text = oidText(oid);
  for (const Known& k : kKnown) {
    if (k.oid == oid) return text + " (" + k.name + ")";
  }
  return text;
}

}  // namespace common
