#include "net/http_types.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "net/json_text.h"
#include "net/web_form.h"

namespace kavro::net {
namespace {

std::string_view find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (base::iequals(key, name)) return value;
  }
  return {};
}

}  // namespace

bool is_safe_header(std::string_view name, std::string_view value) {
  constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  const auto token_char = [&](char c) {
    return base::is_ascii_alnum(c) || kTokenMarks.find(c) != std::string_view::npos;
  };
  if (name.empty() || !std::all_of(name.begin(), name.end(), token_char)) return false;
  return std::none_of(value.begin(), value.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

std::string_view trim_optional_whitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view take_item(std::string_view& rest, char separator) {
  const auto end = rest.find(separator);
  const auto item = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return item;
}

std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const bool plain = base::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = base::hex_digit_value(text[i + 1]);
      const int lo = base::hex_digit_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    out.push_back(c);
  }
  return out;
}

std::string_view HttpRequest::header(std::string_view name) const { return find_header(headers, name); }

std::string_view HttpRequest::path() const {
  std::string_view t(target);
  return t.substr(0, t.find('?'));
}

std::string_view HttpRequest::query() const {
  std::string_view t(target);
  const auto mark = t.find('?');
  return mark == std::string_view::npos ? std::string_view{} : t.substr(mark + 1);
}

std::optional<std::string> HttpRequest::query_param(std::string_view name) const { return form_value(query(), name); }

std::string_view HttpRequest::credentials(std::string_view scheme) const {
  const auto value = header("Authorization");
  if (value.size() <= scheme.size() + 1 || !base::starts_with_nocase(value, scheme) || value[scheme.size()] != ' ')
    return {};
  return value.substr(scheme.size() + 1);
}

std::string_view HttpRequest::cookie(std::string_view name) const {
  std::string_view rest = header("Cookie");
  while (!rest.empty()) {
    auto pair = take_item(rest, ';');
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && eq > 0 && pair.substr(0, eq) == name) return pair.substr(eq + 1);
  }
  return {};
}

HttpResponse& HttpResponse::set_header(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (base::iequals(key, name)) {
      existing = std::move(value);
      return *this;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpResponse& HttpResponse::set_retry_after(std::int64_t wait_ms) {
  return set_header("Retry-After", std::to_string((wait_ms + 999) / 1000));
}

std::string_view HttpResponse::header(std::string_view name) const { return find_header(headers, name); }

HttpResponse make_json(int status, const nlohmann::json& body) {
  HttpResponse response;
  response.status = status;
  response.set_header("Content-Type", "application/json");
  response.body = dump_json(body);
  return response;
}

HttpResponse make_error(int status, std::string_view text) {
  return make_json(status, nlohmann::json{{"error", std::string(text)}});
}

}  // namespace kavro::net
