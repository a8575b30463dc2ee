#include "chat/gifs/gif_relay.h"

#include <charconv>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "net/http_types.h"
#include "net/json_text.h"
#include "net/web_address.h"
#include "service/rest_reply.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kDefaultLimit = 30;
constexpr std::size_t kMaxLimit = 50;
constexpr std::size_t kMaxQueryUnits = 100;
constexpr std::size_t kMaxTextBytes = 512;

std::optional<std::string> web_address(const json& value) {
  if (!value.is_string() || !net::parse_web_address(value.get_ref<const std::string&>())) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::string> short_text(const json& value) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_number_integer()) {
    text = std::to_string(value.get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  if (text.size() > kMaxTextBytes || has_control_characters(text, Lines::one)) return std::nullopt;
  return text;
}

std::optional<std::int64_t> dimension(const json& value) {
  if (!value.is_number()) return std::nullopt;
  const auto number = value.get<double>();
  if (!(number >= 0 && number <= 100'000)) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

struct Gif {
  std::string id, title, url, preview, page_url;
  std::optional<std::int64_t> width, height;
};

struct Rendition {
  std::string url;
  std::optional<std::int64_t> width, height;
};

std::optional<Rendition> rendition(const json& holder, const char* name, bool dims_list) {
  if (!holder.is_object() || !holder.contains(name) || !holder.at(name).is_object()) return std::nullopt;
  const auto& r = holder.at(name);
  const auto url = r.contains("url") ? web_address(r.at("url")) : std::nullopt;
  if (!url) return std::nullopt;
  Rendition out{*url, std::nullopt, std::nullopt};
  if (dims_list) {
    if (r.contains("dims") && r.at("dims").is_array() && r.at("dims").size() >= 2) {
      out.width = dimension(r.at("dims")[0]);
      out.height = dimension(r.at("dims")[1]);
    }
  } else {
    if (r.contains("width")) out.width = dimension(r.at("width"));
    if (r.contains("height")) out.height = dimension(r.at("height"));
  }
  return out;
}

const std::optional<Rendition>& first_of(std::initializer_list<const std::optional<Rendition>*> options) {
  static const std::optional<Rendition> none;
  for (const auto* option : options) {
    if (*option) return *option;
  }
  return none;
}

void finish(Gif& gif, const json& element, const char* page_field) {
  const auto id = element.contains("id") ? short_text(element.at("id")) : std::nullopt;
  gif.id = id && !id->empty() ? *id : gif.url;
  const auto title = element.contains("title") ? short_text(element.at("title")) : std::nullopt;
  gif.title = title.value_or("");
  const auto page = element.contains(page_field) ? web_address(element.at(page_field)) : std::nullopt;
  gif.page_url = page.value_or(gif.url);
}

std::optional<Gif> from_file_shape(const json& element) {
  if (!element.is_object() || !element.contains("file")) return std::nullopt;
  const auto& file = element.at("file");
  const auto lg = rendition(file, "lg", false);
  const auto md = rendition(file, "md", false);
  const auto sm = rendition(file, "sm", false);
  const auto& main = first_of({&lg, &md, &sm});
  if (!main) return std::nullopt;
  Gif gif;
  gif.url = main->url;
  const auto& preview = first_of({&md, &sm});
  gif.preview = preview ? preview->url : gif.url;
  if (lg) {
    gif.width = lg->width;
    gif.height = lg->height;
  }
  finish(gif, element, "url");
  return gif;
}

std::optional<Gif> from_formats_shape(const json& element) {
  if (!element.is_object() || !element.contains("media_formats")) return std::nullopt;
  const auto& formats = element.at("media_formats");
  const auto full = rendition(formats, "gif", true);
  const auto medium = rendition(formats, "mediumgif", true);
  const auto tiny = rendition(formats, "tinygif", true);
  const auto nano = rendition(formats, "nanogif", true);
  const auto& main = first_of({&full, &medium, &tiny});
  if (!main) return std::nullopt;
  Gif gif;
  gif.url = main->url;
  const auto& preview = first_of({&tiny, &nano});
  gif.preview = preview ? preview->url : gif.url;
  for (const auto* sized : {&full, &medium, &tiny}) {
    if (*sized && (*sized)->width && (*sized)->height) {
      gif.width = (*sized)->width;
      gif.height = (*sized)->height;
      break;
    }
  }
  finish(gif, element, "itemurl");
  return gif;
}

json formats_json(const Gif& gif) {
  json full = {{"url", gif.url}};
  if (gif.width && gif.height) full["dims"] = json::array({*gif.width, *gif.height});
  return {{"id", gif.id},
          {"title", gif.title},
          {"itemurl", gif.page_url},
          {"media_formats", {{"gif", std::move(full)}, {"tinygif", {{"url", gif.preview}}}}}};
}

std::size_t read_limit(const net::HttpRequest& request) {
  const auto text = request.query_param("limit");
  if (!text) return kDefaultLimit;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc{} || end != text->data() + text->size() || value == 0) return kDefaultLimit;
  return std::min(value, kMaxLimit);
}

}  // namespace

json normalize_gif_answer(const json& answer, std::size_t limit) {
  json results = json::array();
  if (!answer.is_object()) return {{"results", results}};
  const json* list = nullptr;
  bool formats = false;
  if (answer.contains("data") && answer.at("data").is_object() && answer.at("data").contains("data") &&
      answer.at("data").at("data").is_array()) {
    list = &answer.at("data").at("data");
  } else if (answer.contains("results") && answer.at("results").is_array()) {
    list = &answer.at("results");
    formats = true;
  } else if (answer.contains("data") && answer.at("data").is_array()) {
    list = &answer.at("data");
  }
  if (!list) return {{"results", results}};
  for (const auto& element : *list) {
    if (results.size() >= limit) break;
    const auto gif = formats ? from_formats_shape(element) : from_file_shape(element);
    if (gif) results.push_back(formats_json(*gif));
  }
  return {{"results", std::move(results)}};
}

GifRelay::GifRelay(net::OutboundHttp& outbound, GifProvider provider, base::Clock clock)
    : outbound_(outbound),
      provider_(std::move(provider)),
      limiter_(kLimit, "Too many GIF searches. Try again in a moment.", std::move(clock)) {}

void GifRelay::trending(std::int64_t caller, const net::HttpRequest& request, net::HttpResponder respond) {
  relay(caller, request, false, std::move(respond));
}

void GifRelay::search(std::int64_t caller, const net::HttpRequest& request, net::HttpResponder respond) {
  relay(caller, request, true, std::move(respond));
}

void GifRelay::relay(std::int64_t caller, const net::HttpRequest& request, bool searching, net::HttpResponder respond) {
  if (provider_.base_url.empty()) return respond(net::make_error(503, "GIF provider not configured"));
  const auto limit = read_limit(request);
  std::string query;
  if (searching) {
    const auto q = request.query_param("q");
    query = std::string(trim(q.value_or("")));
    if (utf16_units(query) > kMaxQueryUnits || has_control_characters(query, Lines::one))
      return respond(net::make_error(400, "Search text is too long."));
  }
  if (const auto limited = limiter_.attempt(caller)) return respond(answer_failure(429, *limited));
  net::OutboundRequest ask;
  ask.url = provider_.base_url + (query.empty() ? "/featured?key=" : "/search?key=") +
            net::percent_encode(provider_.key) + "&limit=" + std::to_string(limit) +
            (query.empty() ? "" : "&q=" + net::percent_encode(query));
  ask.headers = {{"Accept", "application/json"}};
  ask.total_timeout = std::chrono::milliseconds(10'000);
  ask.max_response_bytes = 2 * 1024 * 1024;
  outbound_.fetch(std::move(ask), [respond, limit](net::OutboundResult result) {
    if (!result.ok()) {
      std::cerr << "kavro-server: [gifs] the provider could not be reached: " << result.failure->what << "\n";
      return respond(net::make_error(502, "GIF provider unavailable"));
    }
    if (result.response.status < 200 || result.response.status >= 300) {
      std::cerr << "kavro-server: [gifs] the provider answered " << result.response.status << "\n";
      return respond(net::make_error(502, "GIF provider unavailable"));
    }
    const auto body = net::parse_json(result.response.body);
    if (!body) return respond(net::make_error(502, "GIF provider unavailable"));
    respond(net::make_json(200, normalize_gif_answer(*body, limit)));
  });
}

void add_gif_routes(net::Router& router, net::OutboundHttp& outbound, GifProvider provider) {
  const auto relay = std::make_shared<GifRelay>(outbound, std::move(provider));
  router.add_deferred("GET", "/api/gifs/trending", [relay](net::RestRequest& r, net::HttpResponder respond) {
    relay->trending(r.session->user_id, r.http, std::move(respond));
  });
  router.add_deferred("GET", "/api/gifs/search", [relay](net::RestRequest& r, net::HttpResponder respond) {
    relay->search(r.session->user_id, r.http, std::move(respond));
  });
}

}  // namespace kavro::chat
