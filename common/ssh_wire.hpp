#pragma once
// The SSH wire encoding (RFC 4251 section 5): uint32, string and mpint, read from untrusted bytes
// and written into buffers. Key files and known_hosts lines both carry it.
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// Reads fields from the front of a byte view. A read that would pass the end fails and leaves
// the reader where it was; every length is checked against what is left, so a huge length in
// the data only fails the read.
class WireReader {
 public:
  explicit WireReader(std::string_view in) : in_(in) {}

  bool atEnd() const { return in_.empty(); }
  // What has not been read yet.
  std::string_view rest() const { return in_; }

  bool u32(uint32_t& value);
  // A length-prefixed string; `value` views the input.
  bool str(std::string_view& value);
  // A non-negative mpint, as its magnitude without leading zero bytes; a negative one fails.
  bool mpint(std::string_view& magnitude);

 private:
  std::string_view in_;
};

void putU32(std::string& out, uint32_t value);
void putStr(std::string& out, std::string_view value);
// `magnitude` without leading zeros; a zero byte is put in front when its top bit is set.
void putMpint(std::string& out, std::string_view magnitude);

// `v` without its leading zero bytes.
std::string_view stripLeadingZeros(std::string_view v);

}  // namespace common
