#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace kavro::store {

using Blob = std::vector<std::uint8_t>;

// One SQL value: a bound parameter or a column read back. Text and blob are distinct types.
struct Value {
  std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob> data;

  Value() : data(nullptr) {}
  Value(std::nullptr_t) : data(nullptr) {}
  Value(std::nullopt_t) : data(nullptr) {}
  // Unsigned 64-bit numbers are refused at compile time: they may not fit a signed column. Cast them.
  template <std::integral T>
  requires(std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t)) Value(T number)
      : data(static_cast<std::int64_t>(number)) {}
  template <std::floating_point T>
  Value(T number) : data(static_cast<double>(number)) {}
  Value(std::string text) : data(std::move(text)) {}
  Value(std::string_view text) : data(std::string(text)) {}
  Value(const char* text) : data(std::string(text)) {}
  Value(Blob bytes) : data(std::move(bytes)) {}
  template <class T>
  Value(const std::optional<T>& maybe) : Value(maybe ? Value(*maybe) : Value()) {}

  bool operator==(const Value&) const = default;
};

// The parameters of one statement, in placeholder order. Holds a view: build it in the call, e.g.
// `tx.exec("... VALUES (?, ?)", {id, name})`, or pass a vector that outlives the call.
class Params {
 public:
  Params() = default;
  Params(std::initializer_list<Value> values) : values_(values.begin(), values.size()) {}
  Params(const std::vector<Value>& values) : values_(values) {}

  std::span<const Value> values() const { return values_; }

 private:
  std::span<const Value> values_;
};

}  // namespace kavro::store
