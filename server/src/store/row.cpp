#include "store/row.h"

#include "store/store_error.h"

namespace kavro::store {
namespace {

const char* type_name(const Value& value) {
  static constexpr const char* names[] = {"NULL", "an integer", "a real", "text", "a blob"};
  return names[value.data.index()];
}

}  // namespace

const Value& Row::value(std::size_t column) const {
  if (column >= values_.size()) {
    throw StoreError(StoreErrc::misuse,
                     "column " + std::to_string(column) + " is out of range (" + std::to_string(values_.size()) + ")");
  }
  return values_[column];
}

bool Row::is_null(std::size_t column) const { return std::holds_alternative<std::nullptr_t>(value(column).data); }

template <class T>
const T& Row::get(std::size_t column, const char* wanted) const {
  const Value& v = value(column);
  if (const T* held = std::get_if<T>(&v.data)) return *held;
  throw StoreError(StoreErrc::wrong_type,
                   "column " + std::to_string(column) + " holds " + type_name(v) + ", not " + wanted);
}

std::int64_t Row::int64(std::size_t column) const { return get<std::int64_t>(column, "an integer"); }

double Row::real(std::size_t column) const {
  if (const auto* integer = std::get_if<std::int64_t>(&value(column).data)) return static_cast<double>(*integer);
  return get<double>(column, "a real");
}

std::string Row::text(std::size_t column) const { return get<std::string>(column, "text"); }

Blob Row::blob(std::size_t column) const { return get<Blob>(column, "a blob"); }

std::optional<std::int64_t> Row::optional_int64(std::size_t column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

std::optional<std::string> Row::optional_text(std::size_t column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

}  // namespace kavro::store
