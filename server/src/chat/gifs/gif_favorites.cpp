#include "chat/gifs/gif_favorites.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/web_address.h"
#include "service/payload.h"
#include "service/request_binding.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxIdBytes = 256;
constexpr std::size_t kMaxTitleUnits = 200;
constexpr std::int64_t kMaxDimension = 100'000;

struct Favorite {
  std::string id;
  std::string title;
  std::string url;
  std::string preview;
  std::string page_url;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
};

std::optional<std::string> gif_id(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& id = value.get_ref<const std::string&>();
  if (id.empty() || id.size() > kMaxIdBytes || has_control_characters(id, Lines::one)) return std::nullopt;
  return id;
}

// A size the client may leave out; anything else than a whole number in range refuses the item.
bool read_dimension(const json& payload, const char* field, std::optional<std::int64_t>& out) {
  if (!present(payload, field)) return true;
  const auto& value = payload.at(field);
  if (!value.is_number_integer()) return false;
  const auto number = value.get<std::int64_t>();
  if (number < 0 || number > kMaxDimension) return false;
  out = number;
  return true;
}

Checked<Favorite> read_favorite(const json& payload) {
  if (!payload.is_object()) return fail("Invalid GIF.");
  Favorite gif;
  const auto id = payload.contains("id") ? gif_id(payload.at("id")) : std::nullopt;
  if (!id) return fail("Invalid GIF.");
  gif.id = *id;
  const auto* title = string_field(payload, "title");
  if (title) {
    if (utf16_units(*title) > kMaxTitleUnits || has_control_characters(*title, Lines::one)) return fail("Invalid GIF.");
    gif.title = *title;
  } else if (present(payload, "title")) {
    return fail("Invalid GIF.");
  }
  const std::pair<const char*, std::string*> addresses[] = {
      {"url", &gif.url}, {"preview", &gif.preview}, {"pageUrl", &gif.page_url}};
  for (const auto& [field, out] : addresses) {
    const auto* text = string_field(payload, field);
    if (!text || !net::parse_web_address(*text)) return fail("Invalid GIF.");
    *out = *text;
  }
  if (!read_dimension(payload, "width", gif.width) || !read_dimension(payload, "height", gif.height))
    return fail("Invalid GIF.");
  return gif;
}

json favorite_json(const store::Row& row) {
  json item = {{"id", row.text(0)},
               {"title", row.text(1)},
               {"url", row.text(2)},
               {"preview", row.text(3)},
               {"pageUrl", row.text(4)}};
  if (const auto width = row.optional_int64(5)) item["width"] = *width;
  if (const auto height = row.optional_int64(6)) item["height"] = *height;
  return item;
}

}  // namespace

GifFavorites::GifFavorites(store::Database& db, base::Clock clock) : db_(db), clock_(std::move(clock)) {}

Outcome GifFavorites::list(std::int64_t caller, const json&) {
  return db_.read([&](store::Reader& r) -> Outcome {
    json favorites = json::array();
    for (const auto& row : r.query("SELECT gif_id, title, url, preview, page_url, width, height FROM gif_favorites"
                                   " WHERE user_id = ? ORDER BY created_at DESC, rowid DESC",
                                   {caller})) {
      favorites.push_back(favorite_json(row));
    }
    return Reply{{{"favorites", std::move(favorites)}}, {}};
  });
}

Outcome GifFavorites::add(std::int64_t caller, const json& payload) {
  const auto gif = read_favorite(payload);
  if (!gif) return gif.failure();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    if (tx.query_one("SELECT 1 FROM gif_favorites WHERE user_id = ? AND gif_id = ?", {caller, gif->id}))
      return Reply{{{"success", true}}, {}};
    const auto count = tx.query_one("SELECT COUNT(*) FROM gif_favorites WHERE user_id = ?", {caller});
    if (count && count->int64(0) >= kMaxPerUser)
      return fail("You can keep at most " + std::to_string(kMaxPerUser) + " favorite GIFs.");
    tx.exec(
        "INSERT INTO gif_favorites (user_id, gif_id, title, url, preview, page_url, width, height, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {caller, gif->id, gif->title, gif->url, gif->preview, gif->page_url, gif->width, gif->height, clock_()});
    return Reply{{{"success", true}}, {}};
  });
}

Outcome GifFavorites::remove(std::int64_t caller, const json& payload) {
  const auto id = gif_id(payload);
  if (!id) return fail("Invalid GIF.");
  return db_.write([&](store::Transaction& tx) -> Outcome {
    tx.exec("DELETE FROM gif_favorites WHERE user_id = ? AND gif_id = ?", {caller, *id});
    return Reply{{{"success", true}}, {}};
  });
}

void bind_gif_favorites(store::Database& db, realtime::Namespace& chat) {
  const auto service = std::make_shared<GifFavorites>(db);
  bind_requests(chat, service,
                {
                    {"gif:favorites:list", &GifFavorites::list},
                    {"gif:favorite:add", &GifFavorites::add},
                    {"gif:favorite:remove", &GifFavorites::remove},
                });
}

}  // namespace kavro::chat
