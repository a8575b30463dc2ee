#include "chat/session/ban_watch.h"

#include <chrono>
#include <exception>
#include <iostream>

#include <nlohmann/json.hpp>

namespace kavro::chat {
namespace {

constexpr std::chrono::milliseconds kInterval{1000};

}  // namespace

BanWatch::BanWatch(base::Scheduler& loop, store::Database& db, realtime::Namespace& notify,
                   std::vector<realtime::Namespace*> close)
    : loop_(loop), db_(db), notify_(notify), close_(std::move(close)) {
  last_event_ =
      db_.read([](store::Reader& r) { return r.query_one("SELECT COALESCE(MAX(id), 0) FROM ban_events")->int64(0); });
  schedule();
}

void BanWatch::schedule() {
  timer_ = loop_.start_timer(kInterval, [this] {
    poll();
    schedule();
  });
}

void BanWatch::poll() {
  std::vector<store::Row> events;
  try {
    events = db_.read([&](store::Reader& r) {
      return r.query("SELECT id, user_id, reason FROM ban_events WHERE id > ? ORDER BY id LIMIT 100", {last_event_});
    });
  } catch (const std::exception& e) {
    std::cerr << "kavro-server: [bans] cannot read ban events: " << e.what() << "\n";
    return;
  }
  for (const auto& event : events) {
    last_event_ = event.int64(0);
    const auto user_id = event.int64(1);
    const auto reason = event.optional_text(2);
    notify_.emit_to_user(
        user_id, "auth:banned",
        realtime::Args{nlohmann::json{{"reason", reason ? nlohmann::json(*reason) : nlohmann::json()}}});
    for (auto* nsp : close_) nsp->disconnect_user(user_id);
  }
}

}  // namespace kavro::chat
