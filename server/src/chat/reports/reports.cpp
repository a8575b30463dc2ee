#include "chat/reports/reports.h"

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "chat/conversations/group_membership.h"
#include "chat/permissions/server_grants.h"
#include "chat/servers/server_access.h"
#include "service/payload.h"
#include "service/rest_reply.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 6> kTargetTypes = {"message_dm", "message_group", "message_channel",
                                                          "profile",    "server",        "group"};
constexpr std::array<std::string_view, 10> kReasons = {"spam",      "harassment", "hate",          "inappropriate",
                                                       "self_harm", "threats",    "impersonation", "doxxing",
                                                       "illegal",   "other"};
constexpr std::string_view kUnseen = "That can't be reported.";

struct ReportBody {
  std::string target_type;
  std::int64_t target_id = 0;
  std::string reason;
  std::optional<std::string> details;
};

Checked<ReportBody> read_body(const json& body) {
  if (!body.is_object()) return fail("Invalid report.");
  ReportBody report;
  const auto* type = string_field(body, "target_type");
  if (!type || !is_one_of(*type, kTargetTypes)) return fail("Invalid report target.");
  report.target_type = *type;
  const auto id = positive_id(body, "target_id");
  if (!id) return fail("Invalid report target.");
  report.target_id = *id;
  const auto* reason = string_field(body, "reason");
  if (!reason || !is_one_of(*reason, kReasons)) return fail("Pick a reason.");
  report.reason = *reason;
  if (present(body, "details")) {
    const auto* details = string_field(body, "details");
    if (!details) return fail("Invalid details.");
    const auto trimmed = trim(*details);
    if (utf16_units(trimmed) > Reports::kMaxDetailsUnits) return fail("Details can be at most 1000 characters.");
    if (has_control_characters(trimmed, Lines::many)) return fail("Details cannot contain control characters.");
    if (!trimmed.empty()) report.details = std::string(trimmed);
  }
  return report;
}

// What the reporter saw of the target, when they may see it at all: the message's text, the
// user's, server's or group's name.
std::optional<std::string> visible_target(store::Reader& r, std::int64_t caller, const ReportBody& report) {
  const auto id = report.target_id;
  const auto& type = report.target_type;
  if (type == "message_dm") {
    const auto row = r.query_one(
        "SELECT content FROM messages WHERE id = ? AND channel_id IS NULL AND group_id IS NULL"
        " AND sender_id <> ? AND (dm_low = ? OR dm_high = ?)",
        {id, caller, caller, caller});
    if (row) return row->text(0);
  } else if (type == "message_group") {
    const auto row =
        r.query_one("SELECT content, group_id FROM messages WHERE id = ? AND group_id IS NOT NULL AND sender_id <> ?",
                    {id, caller});
    if (row && group_of_member(r, row->int64(1), caller)) return row->text(0);
  } else if (type == "message_channel") {
    const auto row =
        r.query_one("SELECT content, channel_id FROM messages WHERE id = ? AND channel_id IS NOT NULL", {id});
    if (row && can_view_channel(r, caller, row->int64(1))) return row->text(0);
  } else if (type == "profile") {
    const auto row = r.query_one("SELECT username FROM users WHERE id = ? AND id <> ?", {id, caller});
    if (row) return row->text(0);
  } else if (type == "server") {
    const auto row = r.query_one("SELECT name, is_public FROM servers WHERE id = ?", {id});
    if (row && (row->int64(1) != 0 || is_member(r, id, caller))) return row->text(0);
  } else if (type == "group") {
    if (const auto group = group_of_member(r, id, caller)) return group->name;
  }
  return std::nullopt;
}

int status_of(const Failure& failure) {
  if (failure.code == "rate_limit") return 429;
  if (failure.code == "not_found") return 404;
  return 400;
}

}  // namespace

Reports::Reports(store::Database& db, base::Clock clock)
    : db_(db), clock_(clock), limiter_(kLimit, "You're sending reports too quickly. Try again later.", clock) {}

Outcome Reports::submit(std::int64_t caller, const json& body) {
  const auto report = read_body(body);
  if (!report) return report.failure();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto snapshot = visible_target(tx, caller, *report);
    if (!snapshot) return Failure{std::string(kUnseen), "not_found", std::nullopt};
    if (tx.query_one("SELECT 1 FROM reports WHERE reporter_id = ? AND target_type = ? AND target_id = ?",
                     {caller, report->target_type, report->target_id})) {
      return Reply{{{"success", true}, {"duplicate", true}}, {}};
    }
    if (auto limited = limiter_.attempt(caller)) return *limited;
    tx.exec(
        "INSERT INTO reports (reporter_id, target_type, target_id, reason, details, snapshot, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)",
        {caller, report->target_type, report->target_id, report->reason, report->details, *snapshot, clock_()});
    return Reply{{{"success", true}, {"duplicate", false}}, {}};
  });
}

std::vector<ReportRow> Reports::list(bool open_only) {
  return db_.read([&](store::Reader& r) {
    std::vector<ReportRow> rows;
    for (const auto& row :
         r.query("SELECT rp.id, rp.reporter_id, u.username, rp.target_type, rp.target_id, rp.reason, rp.details,"
                 " rp.snapshot, rp.created_at, rp.closed_at FROM reports rp JOIN users u ON u.id = rp.reporter_id"
                 " WHERE ? = 0 OR rp.closed_at IS NULL ORDER BY rp.id",
                 {open_only ? 1 : 0})) {
      rows.push_back({row.int64(0), row.int64(1), row.text(2), row.text(3), row.int64(4), row.text(5),
                      row.optional_text(6), row.text(7), row.int64(8), row.optional_int64(9)});
    }
    return rows;
  });
}

bool Reports::close(std::int64_t report_id) {
  return db_.write([&](store::Transaction& tx) {
    return tx.exec("UPDATE reports SET closed_at = ? WHERE id = ? AND closed_at IS NULL", {clock_(), report_id})
               .changes > 0;
  });
}

void add_report_routes(store::Database& db, net::Router& router) {
  const auto reports = std::make_shared<Reports>(db);
  router.add("POST", "/api/reports", [reports](net::RestRequest& r) {
    const auto outcome = reports->submit(r.session->user_id, r.body);
    if (outcome) return net::make_json(200, outcome->answer);
    return answer_failure(status_of(outcome.failure()), outcome.failure());
  });
}

}  // namespace kavro::chat
