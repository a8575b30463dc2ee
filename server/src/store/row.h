#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/value.h"

namespace kavro::store {

// One result row, read by column index. Reading a column as a type it does not hold throws
// StoreError(wrong_type); the optional readers return nothing for NULL.
class Row {
 public:
  explicit Row(std::vector<Value> values) : values_(std::move(values)) {}

  std::size_t size() const { return values_.size(); }
  const Value& value(std::size_t column) const;
  bool is_null(std::size_t column) const;

  std::int64_t int64(std::size_t column) const;
  double real(std::size_t column) const;  // an integer column reads as real too
  std::string text(std::size_t column) const;
  Blob blob(std::size_t column) const;

  std::optional<std::int64_t> optional_int64(std::size_t column) const;
  std::optional<std::string> optional_text(std::size_t column) const;

 private:
  template <class T>
  const T& get(std::size_t column, const char* wanted) const;

  std::vector<Value> values_;
};

}  // namespace kavro::store
