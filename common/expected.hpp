#pragma once
// Errors are values: an operation returns either its value or its error. The error is a text
// (Error) unless the operation names a typed one, whose fields say what went wrong for the
// caller to word.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

struct Error {
  std::string text;
};

template <typename T, typename E = Error>
class Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}
  Expected(E error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The error's text, or the typed error itself.
  const auto& error() const {
    if constexpr (std::is_same_v<E, Error>) {
      return std::get<1>(v_).text;
    } else {
      return std::get<1>(v_);
    }
  }

 private:
  std::variant<T, E> v_;
};

// For operations that have nothing to return but may fail.
class Status {
 public:
  Status() = default;
  Status(Error error) : err_(std::move(error.text)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_; }

 private:
  std::string err_;
  bool failed_ = false;
};

}  // namespace common
