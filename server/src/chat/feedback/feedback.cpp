#include "chat/feedback/feedback.h"

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "service/payload.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 4> kTypes = {"bug", "feature", "general", "praise"};
constexpr std::int64_t kHourMs = 60 * 60 * 1000;

}  // namespace

Feedback::Feedback(store::Database& db, base::Clock clock)
    : db_(db), clock_(clock), limiter_(kPerHour, kHourMs, std::move(clock)) {}

net::HttpResponse Feedback::submit(std::int64_t caller, const json& body) {
  if (!body.is_object()) return net::make_error(400, "Invalid feedback.");
  const auto* type = string_field(body, "type");
  if (!type || !is_one_of(*type, kTypes)) return net::make_error(400, "Invalid feedback type.");
  const auto* text = string_field(body, "message");
  if (!text) return net::make_error(400, "Invalid feedback.");
  const auto message = trim(*text);
  const auto units = utf16_units(message);
  if (units < kMinUnits) return net::make_error(400, "Please write at least 5 characters.");
  if (units > kMaxUnits) return net::make_error(400, "Feedback can be at most 2,000 characters.");
  if (has_control_characters(message, Lines::many))
    return net::make_error(400, "Feedback cannot contain control characters.");
  std::optional<std::string> version;
  if (present(body, "app_version")) {
    const auto* given = string_field(body, "app_version");
    if (!given || given->size() > kVersionMaxBytes || has_control_characters(*given, Lines::one))
      return net::make_error(400, "Invalid app version.");
    version = *given;
  }
  if (const auto wait = limiter_.attempt(std::to_string(caller))) {
    return net::make_error(429, "Too many feedbacks. Try again later.").set_retry_after(*wait);
  }
  db_.write([&](store::Transaction& tx) {
    tx.exec("INSERT INTO feedback (user_id, type, message, app_version, created_at) VALUES (?, ?, ?, ?, ?)",
            {caller, *type, std::string(message), version, clock_()});
  });
  return net::make_json(200, {{"success", true}});
}

std::vector<FeedbackEntry> recent_feedback(store::Reader& reader, std::int64_t limit) {
  std::vector<FeedbackEntry> entries;
  for (const auto& row : reader.query("SELECT f.id, COALESCE(u.username, ''), f.type, f.message, f.app_version,"
                                      " f.created_at FROM feedback f LEFT JOIN users u ON u.id = f.user_id"
                                      " ORDER BY f.id DESC LIMIT ?",
                                      {limit})) {
    entries.push_back({row.int64(0), row.text(1), row.text(2), row.text(3), row.optional_text(4), row.int64(5)});
  }
  return entries;
}

void add_feedback_route(store::Database& db, net::Router& router) {
  const auto feedback = std::make_shared<Feedback>(db);
  router.add("POST", "/api/feedback",
             [feedback](net::RestRequest& r) { return feedback->submit(r.session->user_id, r.body); });
}

}  // namespace kavro::chat
