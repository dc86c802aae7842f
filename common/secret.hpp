#pragma once
// Passwords and key files live in ordinary strings; these overwrite them before the memory goes
// back to the allocator, so that they do not linger in freed heap blocks.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace common {

// Overwrites every byte the string owns (its whole capacity) and empties it.
void wipe(std::string& s);

// Makes room for `more` bytes beyond the size. When the buffer must grow, the bytes move to a
// larger one and the old one is wiped, so growth leaves no copies behind.
void reserveSecret(std::string& s, size_t more);

// A string that may hold secret bytes, wiped (whole capacity) when it goes away. Reserve the
// final size up front, or grow it with reserveSecret, so that growth leaves no copies behind.
struct SecretBuffer {
  std::string bytes;

  SecretBuffer() = default;
  explicit SecretBuffer(std::string taken) : bytes(std::move(taken)) {}
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { wipe(bytes); }
};

// Shares read-only bytes that are wiped when the last owner lets go.
std::shared_ptr<const std::string> shareSecret(std::string bytes);

}  // namespace common
