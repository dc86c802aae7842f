/*
 * Overwrites strings that may hold secrets before their memory is freed; growth and the shared
 * owner's deleter both go through wipe.
 */
#include "common/secret.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace common {

void wipe(std::string& s) {
  // Growing to the capacity reallocates nothing and brings leftover bytes past the old size within
  // reach.
  s.resize(s.capacity());
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

void reserveSecret(std::string& s, size_t more) {
  if (s.capacity() - s.size() >= more) return;
  std::string bigger;
  // Size 100, capacity 120 and 50 more give 240: doubling keeps repeated growth cheap.
  bigger.reserve(std::max(s.size() + more, 2 * s.capacity()));
  bigger.append(s);
  wipe(s);
  s.swap(bigger);
}

std::shared_ptr<const std::string> shareSecret(std::string bytes) {
  // The string is created mutable, so wiping it through the deleter is well defined.
  return std::shared_ptr<const std::string>(new std::string(std::move(bytes)),
                                            [](const std::string* p) {
                                              auto* s = const_cast<std::string*>(p);
                                              wipe(*s);
                                              delete s;
                                            });
}

}  // namespace common
