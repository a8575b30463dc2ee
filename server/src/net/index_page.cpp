#include "net/index_page.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "net/html_escape.h"
#include "net/http_types.h"
#include "net/json_text.h"

namespace kavro::net {

std::string services_meta_tag(const ServiceUrls& urls) {
  nlohmann::ordered_json services{{"chat", urls.chat}, {"voice", urls.voice}, {"account", urls.account}};
  const auto json = services.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return "<meta name=\"kavro-services\" content=\"" + escape_html(json) + "\">";
}

std::string insert_into_head(std::string_view html, std::string_view markup) {
  std::string lower(html);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto end = lower.find("</head>");
  const std::size_t at = end == std::string::npos ? 0 : end;
  std::string out;
  out.reserve(html.size() + markup.size());
  out.append(html.substr(0, at)).append(markup).append(html.substr(at));
  return out;
}

}  // namespace kavro::net
