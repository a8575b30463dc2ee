#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::net {

using FieldMap = std::map<std::string, std::string, std::less<>>;

// An application/x-www-form-urlencoded body ('+' is a space). A malformed escape drops the field;
// the first of repeated names wins.
FieldMap parse_form(std::string_view body);

// A field's value, or the empty text.
std::string_view field(const FieldMap& fields, std::string_view name);

}  // namespace kavro::net
