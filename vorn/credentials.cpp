/*
 * Keeps either a password or a shared private key in one variant, so setting one excludes the
 * other, and the getter of the absent one returns an empty value. A password is wiped when its
 * object is destroyed or assigned over; key bytes go through common::ShareSecret, and wipe()
 * leaves them alone.
 */
#include "vorn/credentials.hpp"

#include <utility>

#include "common/secret.hpp"

namespace vorn {

namespace {

const std::string& noPassword() {
  static const std::string empty;
  return empty;
}

const std::shared_ptr<const std::string>& noKey() {
  // Points to an empty string instead of being null, so the key of a default-built object can be
  // dereferenced.
  static const std::shared_ptr<const std::string> empty = std::make_shared<const std::string>();
  return empty;
}

}  // namespace

credentials::credentials() : value_(noKey()) {}

credentials::credentials(std::string password)
    : value_(std::in_place_type<std::string>, std::move(password)) {}

credentials::credentials(keyShare key) : value_(std::move(key)) {}

credentials credentials::typedPassword(std::string password) {
  return credentials(std::move(password));
}

credentials credentials::keyBytes(std::string bytes) {
  return credentials(common::ShareSecret(std::move(bytes)));
}

// A moved-from password keeps its short-string bytes in place; the destructor of the moved-from
// object wipes them with the rest.
credentials::credentials(credentials&& other) noexcept : value_(std::move(other.value_)) {}

credentials& credentials::operator=(credentials&& other) noexcept {
  // Self-assignment would otherwise wipe the very password it is meant to keep.
  if (this != &other) {
    // The old password is wiped first, as the assignment could free or reuse its buffer without
    // clearing it.
    wipe();
    value_ = std::move(other.value_);
  }
  return *this;
}

credentials::~credentials() { wipe(); }

void credentials::wipe() {
  if (auto* password = std::get_if<std::string>(&value_)) common::Wipe(*password);
}

const std::string& credentials::password() const {
  const auto* password = std::get_if<std::string>(&value_);
  return password != nullptr ? *password : noPassword();
}

const std::shared_ptr<const std::string>& credentials::privateKey() const {
  const auto* key = std::get_if<keyShare>(&value_);
  return key != nullptr ? *key : noKey();
}

}  // namespace vorn
