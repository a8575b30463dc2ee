#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::net {

using FieldMap = std::map<std::string, std::string, std::less<>>;

// An application/x-www-form-urlencoded text, a form's body or a URL's query ('+' is a space, as
// browsers and URLSearchParams write it). A malformed escape drops the field; the first of
// repeated names wins.
FieldMap parse_form(std::string_view body);

// The value of the first well-formed field of that name in such a text, read as parse_form does,
// without building the whole map.
std::optional<std::string> form_value(std::string_view text, std::string_view name);

// A field's value, or the empty text.
std::string_view field(const FieldMap& fields, std::string_view name);

}  // namespace kavro::net
