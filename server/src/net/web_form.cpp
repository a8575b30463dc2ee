#include "net/web_form.h"

#include "net/http_types.h"

namespace kavro::net {

namespace {

// A name or a value of a field: '+' is a space, then percent escapes.
std::optional<std::string> decode_component(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return percent_decode(spaced);
}

struct Field {
  std::string name;
  std::string value;
};

// The next well-formed field of `rest`, which it consumes; nothing once `rest` is used up.
std::optional<Field> next_field(std::string_view& rest) {
  while (!rest.empty()) {
    const auto pair = take_item(rest, '&');
    const auto eq = pair.find('=');
    auto name = decode_component(pair.substr(0, eq));
    auto value = decode_component(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (name && value && !name->empty()) return Field{std::move(*name), std::move(*value)};
  }
  return std::nullopt;
}

}  // namespace

FieldMap parse_form(std::string_view body) {
  FieldMap fields;
  while (auto next = next_field(body)) fields.emplace(std::move(next->name), std::move(next->value));
  return fields;
}

std::optional<std::string> form_value(std::string_view text, std::string_view name) {
  while (auto next = next_field(text)) {
    if (next->name == name) return std::move(next->value);
  }
  return std::nullopt;
}

std::string_view field(const FieldMap& fields, std::string_view name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::string_view{} : std::string_view(found->second);
}

}  // namespace kavro::net
