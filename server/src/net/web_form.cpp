#include "net/web_form.h"

#include "net/http_types.h"

namespace kavro::net {

FieldMap parse_form(std::string_view body) {
  FieldMap fields;
  while (!body.empty()) {
    const auto pair = take_item(body, '&');
    const auto eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    for (auto* part : {&name, &value}) {
      for (char& c : *part) {
        if (c == '+') c = ' ';
      }
    }
    auto decoded_name = percent_decode(name);
    auto decoded_value = percent_decode(value);
    if (!decoded_name || !decoded_value || decoded_name->empty()) continue;
    fields.emplace(std::move(*decoded_name), std::move(*decoded_value));
  }
  return fields;
}

std::string_view field(const FieldMap& fields, std::string_view name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::string_view{} : std::string_view(found->second);
}

}  // namespace kavro::net
