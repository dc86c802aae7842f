#pragma once
// The text a private key that cannot be used leaves in a host's record (and vornx shows in its
// advice). Each starts with the family of the defect: "ssh: ", "x509: " or "asn1: ".
#include <string>

#include "common/key_error.hpp"

namespace vorn {

// "ssh: no key found", "x509: unsupported RSA private key version 1",
// "asn1: structure error: RSA private key: modulus: expected INTEGER, found NULL" ...
std::string keyFailureText(const common::KeyError& error);

}  // namespace vorn
