#pragma once
// How every host of a run authenticates.
#include <memory>
#include <string>
#include <variant>

namespace vorn {

// The password typed at the prompt (-A), or the bytes of a private key file: never both, since
// -A reads no key file. The password is wiped when the credentials go away; the key bytes when
// the last host lets go of them.
class Credentials {
 public:
  // No key bytes at all: what a record holds before initVorn fills it.
  Credentials();
  static Credentials typedPassword(std::string password);
  static Credentials keyBytes(std::string bytes);

  Credentials(Credentials&& other) noexcept;
  Credentials& operator=(Credentials&& other) noexcept;
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  ~Credentials();

  bool isPassword() const { return std::holds_alternative<std::string>(value_); }
  // The typed password, possibly empty; empty for key bytes. A host authenticates with a
  // non-empty password and otherwise with the key, so an empty typed password leaves it
  // with an empty key: "ssh: no key found".
  const std::string& password() const;
  // The key file's bytes, shared read-only by every host; empty for a typed password.
  const std::shared_ptr<const std::string>& privateKey() const;

 private:
  using keyShare = std::shared_ptr<const std::string>;
  explicit Credentials(std::string password);
  explicit Credentials(keyShare key);
  void wipe();

  std::variant<keyShare, std::string> value_;
};

}  // namespace vorn
