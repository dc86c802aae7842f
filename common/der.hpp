#pragma once
// A strict DER (X.690) reader for the structures of private keys: definite minimal lengths,
// minimal integers. Its failures name the structure and the field, e.g. an unexpected tag in
// the modulus of an RSA private key.
#include <cstdint>
#include <string_view>

#include "common/key_error.hpp"

namespace common {

namespace der_tag {
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kBitString = 0x03;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kNull = 0x05;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kContext0 = 0xA0;   // [0], constructed
constexpr uint8_t kContext1 = 0xA1;   // [1], constructed
constexpr uint8_t kImplicit1 = 0x81;  // [1] IMPLICIT, primitive
}  // namespace der_tag

// Reads the elements of one DER structure (`what`). Each read returns false on failure, and the
// failure is kept in `error`.
class DerReader {
 public:
  DerReader(std::string_view in, DerStructure what, KeyError& error)
      : in_(in), what_(what), error_(error) {}

  bool atEnd() const { return in_.empty(); }
  // Tag of the next element, or 0 when there is none.
  uint8_t peekTag() const { return in_.empty() ? 0 : static_cast<uint8_t>(in_[0]); }

  // The next element, which must carry the tag `want`; `content` views its contents.
  bool read(uint8_t want, DerField field, std::string_view& content);
  // A non-negative INTEGER, as its magnitude without leading zeros.
  bool readUnsigned(DerField field, std::string_view& magnitude);
  // A non-negative INTEGER of at most two bytes.
  bool readSmall(DerField field, int& value);
  // Fails when anything is left.
  bool finish();

  // Records a failure found in this structure (by the caller too); returns false.
  bool fail(KeyFault fault, DerField field);

 private:
  std::string_view in_;
  DerStructure what_;
  KeyError& error_;
};

// Opens the outermost SEQUENCE of `der`, which must fill it exactly.
bool openDerSequence(std::string_view der, DerStructure what, KeyError& error,
                     std::string_view& inner);

}  // namespace common
