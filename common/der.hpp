#pragma once
// A strict DER (X.690) reader for the structures of private keys: definite minimal lengths,
// minimal integers. Its failures are the texts users see, naming the structure and the field,
// e.g. "asn1: structure error: RSA private key: modulus: expected INTEGER, found NULL".
#include <cstdint>
#include <string>
#include <string_view>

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

// Reads the elements of one DER structure (`what`, e.g. "RSA private key"). Each read returns
// false on failure, and the first failure is kept in `error`.
class DerReader {
 public:
  DerReader(std::string_view in, const char* what, std::string& error)
      : in_(in), what_(what), error_(error) {}

  bool atEnd() const { return in_.empty(); }
  // Tag of the next element, or 0 when there is none.
  uint8_t peekTag() const { return in_.empty() ? 0 : static_cast<uint8_t>(in_[0]); }

  // The next element, which must carry the tag `want`; `content` views its contents.
  bool read(uint8_t want, const char* field, std::string_view& content);
  // A non-negative INTEGER, as its magnitude without leading zeros.
  bool readUnsigned(const char* field, std::string_view& magnitude);
  // A non-negative INTEGER of at most two bytes.
  bool readSmall(const char* field, int& value);
  // Fails when anything is left.
  bool finish();

  // Record a failure found by the caller in this structure; return false.
  bool structureError(const std::string& detail);
  bool syntaxError(const std::string& detail);

 private:
  std::string_view in_;
  const char* what_;
  std::string& error_;
};

// Opens the outermost SEQUENCE of `der`, which must fill it exactly.
bool openDerSequence(std::string_view der, const char* what, std::string& error,
                     std::string_view& inner);

// An OBJECT IDENTIFIER's content bytes in dotted form, followed by the name of the algorithm or
// curve when it is one that users meet but we cannot use, e.g. "1.3.101.113 (Ed448)".
std::string oidName(std::string_view oid);

}  // namespace common
