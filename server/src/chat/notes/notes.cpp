#include "chat/notes/notes.h"

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "chat/media/media_access.h"
#include "service/payload.h"
#include "service/rest_reply.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

json note_of(const store::Row& row) {
  return {{"id", row.int64(0)},
          {"title", row.text(1)},
          {"content", row.text(2)},
          {"image_media_id", json_or_null(row.optional_int64(3))}};
}

std::optional<json> find_note(store::Reader& r, std::int64_t owner, std::int64_t note_id) {
  const auto row = r.query_one("SELECT id, title, content, image_media_id FROM notes WHERE id = ? AND owner_id = ?",
                               {note_id, owner});
  if (!row) return std::nullopt;
  return note_of(*row);
}

net::HttpResponse answer_note(const json& note) { return net::make_json(200, {{"note", note}}); }

net::HttpResponse note_missing() { return net::make_error(404, "Note not found."); }

// The fields a request sent; one it left out (or sent as null) is not there.
struct Texts {
  std::optional<std::string> title;
  std::optional<std::string> content;
};

// The title and content of a note as sent, each a string when present; a refusal text when
// either breaks its rule.
std::variant<Texts, std::string> texts_of(const json& body) {
  if (!body.is_object()) return std::string("Invalid note.");
  Texts texts;
  for (const auto& [field, target, max_units, lines] :
       {std::tuple{"title", &texts.title, Notes::kTitleMaxUnits, Lines::one},
        std::tuple{"content", &texts.content, Notes::kContentMaxUnits, Lines::many}}) {
    if (!present(body, field)) continue;
    const auto* text = string_field(body, field);
    if (!text) return std::string("Invalid note.");
    if (utf16_units(*text) > max_units)
      return std::string(lines == Lines::one ? "Title can be at most 200 characters."
                                             : "Note can be at most 100,000 characters.");
    if (has_control_characters(*text, lines)) return std::string("Notes cannot contain control characters.");
    *target = *text;
  }
  return texts;
}

}  // namespace

Notes::Notes(store::Database& db, base::Clock clock)
    : db_(db),
      clock_(clock),
      create_limit_(kCreateLimit, "You're creating notes too fast.", clock),
      change_limit_(kChangeLimit, "You're changing notes too fast.", clock) {}

net::HttpResponse Notes::list(std::int64_t caller) {
  return db_.read([&](store::Reader& r) {
    json notes = json::array();
    for (const auto& row :
         r.query("SELECT id, title, content, image_media_id FROM notes WHERE owner_id = ? ORDER BY id DESC", {caller}))
      notes.push_back(note_of(row));
    return net::make_json(200, {{"notes", std::move(notes)}});
  });
}

net::HttpResponse Notes::create(std::int64_t caller, const json& body) {
  auto texts = texts_of(body);
  if (const auto* refusal = std::get_if<std::string>(&texts)) return net::make_error(400, *refusal);
  if (auto limited = create_limit_.attempt(caller)) return answer_failure(429, *limited);
  const auto& given = std::get<Texts>(texts);
  const auto title = given.title.value_or("");
  const auto content = given.content.value_or("");
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) {
    const auto count = tx.query_one("SELECT COUNT(*) FROM notes WHERE owner_id = ?", {caller})->int64(0);
    if (count >= kMaxNotesPerUser) return net::make_error(400, "You have too many notes.");
    const auto id =
        tx.exec("INSERT INTO notes (owner_id, title, content, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                {caller, title, content, now, now})
            .last_insert_id;
    return answer_note(*find_note(tx, caller, id));
  });
}

net::HttpResponse Notes::update(std::int64_t caller, std::int64_t note_id, const json& body) {
  auto texts = texts_of(body);
  if (const auto* refusal = std::get_if<std::string>(&texts)) return net::make_error(400, *refusal);
  if (auto limited = change_limit_.attempt(caller)) return answer_failure(429, *limited);
  const auto& [title, content] = std::get<Texts>(texts);
  // A field left out keeps what it holds.
  return db_.write([&](store::Transaction& tx) {
    const auto changed = tx.exec(
        "UPDATE notes SET title = COALESCE(?, title), content = COALESCE(?, content), updated_at = ?"
        " WHERE id = ? AND owner_id = ?",
        {title, content, clock_(), note_id, caller});
    if (changed.changes == 0) return note_missing();
    return answer_note(*find_note(tx, caller, note_id));
  });
}

net::HttpResponse Notes::set_image(std::int64_t caller, std::int64_t note_id, const json& body) {
  if (!body.is_object() || !body.contains("imageMediaId")) return net::make_error(400, "Invalid image.");
  std::optional<std::int64_t> media_id;
  if (!body["imageMediaId"].is_null()) {
    media_id = positive_id(body["imageMediaId"]);
    if (!media_id) return net::make_error(400, "Invalid image.");
  }
  if (auto limited = change_limit_.attempt(caller)) return answer_failure(429, *limited);
  return db_.write([&](store::Transaction& tx) {
    if (!find_note(tx, caller, note_id)) return note_missing();
    if (media_id && !own_image(tx, caller, *media_id)) return net::make_error(400, "Upload an image first.");
    tx.exec("UPDATE notes SET image_media_id = ?, updated_at = ? WHERE id = ? AND owner_id = ?",
            {media_id, clock_(), note_id, caller});
    return answer_note(*find_note(tx, caller, note_id));
  });
}

net::HttpResponse Notes::remove(std::int64_t caller, std::int64_t note_id) {
  if (auto limited = change_limit_.attempt(caller)) return answer_failure(429, *limited);
  return db_.write([&](store::Transaction& tx) {
    const auto deleted = tx.exec("DELETE FROM notes WHERE id = ? AND owner_id = ?", {note_id, caller});
    if (deleted.changes == 0) return note_missing();
    return net::make_json(200, {{"success", true}});
  });
}

void add_notes_routes(store::Database& db, net::Router& router) {
  const auto notes = std::make_shared<Notes>(db);
  const auto with_id = [](auto handle) {
    return [handle](net::RestRequest& r) {
      const auto id = r.id_param("id");
      if (!id) return note_missing();
      return handle(r, *id);
    };
  };
  router.add("GET", "/api/notes", [notes](net::RestRequest& r) { return notes->list(r.session->user_id); });
  router.add("POST", "/api/notes", [notes](net::RestRequest& r) { return notes->create(r.session->user_id, r.body); });
  router.add("PUT", "/api/notes/:id", with_id([notes](net::RestRequest& r, std::int64_t id) {
               return notes->update(r.session->user_id, id, r.body);
             }));
  router.add("DELETE", "/api/notes/:id",
             with_id([notes](net::RestRequest& r, std::int64_t id) { return notes->remove(r.session->user_id, id); }));
  router.add("PUT", "/api/notes/:id/image", with_id([notes](net::RestRequest& r, std::int64_t id) {
               return notes->set_image(r.session->user_id, id, r.body);
             }));
}

}  // namespace kavro::chat
