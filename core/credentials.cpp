/*
 * Keeps one secret in a variant, either a shared pointer to key bytes or a password string. Asking
 * for the kind that is not held gives a reference to a static empty object, so both accessors can
 * return references without a copy. Only the string alternative is wiped here; key bytes may still
 * be shared with other holders.
 */
#include "core/credentials.hpp"

#include <utility>

#include "common/secret.hpp"

namespace vorn {

namespace {

const std::string& noPassword() {
  static const std::string empty;
  return empty;
}

const std::shared_ptr<const std::string>& noKey() {
  static const std::shared_ptr<const std::string> empty = std::make_shared<const std::string>();
  return empty;
}

}  // namespace

Credentials::Credentials() : value_(noKey()) {}

Credentials::Credentials(std::string password)
    : value_(std::in_place_type<std::string>, std::move(password)) {}

Credentials::Credentials(keyShare key) : value_(std::move(key)) {}

Credentials Credentials::typedPassword(std::string password) {
  return Credentials(std::move(password));
}

Credentials Credentials::keyBytes(std::string bytes) {
  return Credentials(common::shareSecret(std::move(bytes)));
}

// A moved-from password keeps its short-string bytes in place; the destructor of the moved-from
// object wipes them with the rest.
Credentials::Credentials(Credentials&& other) noexcept : value_(std::move(other.value_)) {}

Credentials& Credentials::operator=(Credentials&& other) noexcept {
  if (this != &other) {
    // The old password must be wiped first: the assignment may free or replace its buffer, and the
    // characters would then stay behind in memory out of reach.
    wipe();
    value_ = std::move(other.value_);
  }
  return *this;
}

Credentials::~Credentials() { wipe(); }

void Credentials::wipe() {
  if (auto* password = std::get_if<std::string>(&value_)) common::wipe(*password);
}

const std::string& Credentials::password() const {
  const auto* password = std::get_if<std::string>(&value_);
  return password != nullptr ? *password : noPassword();
}

const std::shared_ptr<const std::string>& Credentials::privateKey() const {
  const auto* key = std::get_if<keyShare>(&value_);
  return key != nullptr ? *key : noKey();
}

}  // namespace vorn
