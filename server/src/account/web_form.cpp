#include "account/web_form.h"

#include "net/http_types.h"

namespace kavro::account {

FieldMap parse_form(std::string_view body) {
  FieldMap fields;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    const auto eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    for (auto* part : {&name, &value}) {
      for (char& c : *part) {
        if (c == '+') c = ' ';
      }
    }
    auto decoded_name = net::percent_decode(name);
    auto decoded_value = net::percent_decode(value);
    if (!decoded_name || !decoded_value || decoded_name->empty()) continue;
    fields.emplace(std::move(*decoded_name), std::move(*decoded_value));
  }
  return fields;
}

FieldMap parse_cookies(std::string_view header) {
  FieldMap cookies;
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    cookies.emplace(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
  }
  return cookies;
}

std::string_view field(const FieldMap& fields, std::string_view name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::string_view{} : std::string_view(found->second);
}

}  // namespace kavro::account
