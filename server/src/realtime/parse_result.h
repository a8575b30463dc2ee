#pragma once

#include <optional>
#include <utility>

namespace kavro::realtime {

// A decoded value, or the reason it could not be decoded.
template <class T, class Error>
class ParseResult {
 public:
  // Implicit, so that a parser returns either its value or its error as it is.
  ParseResult(T value) : value_(std::move(value)) {}
  ParseResult(Error error) : error_(error) {}

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  Error error() const { return error_; }

 private:
  std::optional<T> value_;
  Error error_{};
};

}  // namespace kavro::realtime
