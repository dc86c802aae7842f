#pragma once
// The DER private key formats, each by its PEM label: PKCS #1 RSA ("RSA PRIVATE KEY"), SEC 1 EC
// ("EC PRIVATE KEY"), PKCS #8 ("PRIVATE KEY", holding RSA, ECDSA or Ed25519) and DSA ("DSA
// PRIVATE KEY", refused with its own fault).
#include <string_view>

#include "common/expected.hpp"
#include "common/key_error.hpp"
#include "common/ssh_handles.hpp"

namespace common::keys {

Expected<SshKey, KeyError> parsePkcs1(std::string_view der);
// `outerCurve` is the curve a PKCS #8 wrapper names (DER object identifier), empty if none.
Expected<SshKey, KeyError> parseSec1(std::string_view der, std::string_view outerCurve);
Expected<SshKey, KeyError> parseDsa(std::string_view der);
Expected<SshKey, KeyError> parsePkcs8(std::string_view der);

}  // namespace common::keys
