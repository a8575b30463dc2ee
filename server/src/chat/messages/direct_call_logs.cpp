#include "chat/messages/direct_call_logs.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "chat/conversations/conversation.h"
#include "chat/messages/message_rows.h"
#include "realtime/guarded.h"
#include "service/payload.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

// How long a stored log waits for its caller's claim; the client asks right after the end.
constexpr std::int64_t kClaimWindowMs = 120'000;

constexpr const char* kNothingToLog = "There is no call of yours to log.";

}  // namespace

DirectCallOutcome direct_call_outcome(std::optional<std::int64_t> connected_at, std::int64_t ended_at) {
  if (!connected_at) return {};
  return {"ended", std::max<std::int64_t>(0, (ended_at - *connected_at + 500) / 1000)};
}

DirectCallLogs::DirectCallLogs(store::Database& db, realtime::Namespace& chat, base::Clock clock)
    : db_(db), chat_(chat), clock_(std::move(clock)) {}

void DirectCallLogs::call_placed(std::int64_t caller, std::int64_t callee) {
  const Parties parties{caller, callee};
  ++running_[parties];
  unclaimed_.erase(parties);
}

void DirectCallLogs::stopped_running(Parties parties) {
  const auto found = running_.find(parties);
  if (found != running_.end() && --found->second <= 0) running_.erase(found);
}

void DirectCallLogs::call_ended(std::int64_t caller, std::int64_t callee, std::optional<std::int64_t> connected_at,
                                std::int64_t ended_at) {
  const Parties parties{caller, callee};
  // Ends are found inside the voice service's own units of work: the write comes after them.
  chat_.scheduler().post([this, alive = std::weak_ptr<int>(alive_), parties, connected_at, ended_at] {
    if (alive.expired()) return;
    const bool wrote = realtime::run_guarded("direct call log", [&] { write(parties, connected_at, ended_at); });
    if (!wrote) {
      stopped_running(parties);
      if (auto waiter = waiting_.extract(parties)) waiter.mapped()(fail("Couldn't log the call."));
    }
  });
}

void DirectCallLogs::write(Parties parties, std::optional<std::int64_t> connected_at, std::int64_t ended_at) {
  const auto [caller, callee] = parties;
  const auto outcome = direct_call_outcome(connected_at, ended_at);
  auto written = db_.write([&](store::Transaction& tx) -> std::optional<std::pair<json, Push>> {
    // Nothing to write into once a party is gone.
    const auto conversation = find_conversation(tx, caller, ChatKind::direct, callee);
    if (!conversation) return std::nullopt;
    const auto message_id =
        tx.exec("INSERT INTO messages (dm_low, dm_high, sender_id, content, created_at) VALUES (?, ?, ?, '', ?)",
                {conversation->low, conversation->high, caller, ended_at})
            .last_insert_id;
    tx.exec("INSERT INTO call_log_messages (message_id, status, duration) VALUES (?, ?, ?)",
            {message_id, std::string(outcome.status), outcome.duration});
    auto message = stored_message_json(tx, message_id);
    auto push = received_push(tx, *conversation, caller, message);
    return std::pair{std::move(message), std::move(push)};
  });
  if (!written) throw std::runtime_error("a party of the call is gone");
  // As with every message: told to anyone once it is flushed.
  auto held = std::make_shared<std::pair<json, Push>>(std::move(*written));
  db_.when_durable([&loop = chat_.scheduler(), alive = std::weak_ptr<int>(alive_), this, parties, held](bool) {
    loop.post([alive, this, parties, held] {
      if (!alive.expired()) stored(parties, std::move(held->first), std::move(held->second));
    });
  });
}

void DirectCallLogs::stored(Parties parties, json message, Push push) {
  stopped_running(parties);
  deliver(chat_, {std::move(push)});
  // A claim that waits while a newer call runs is that call's.
  if (running_.contains(parties)) return;
  if (auto waiter = waiting_.extract(parties)) {
    waiter.mapped()(Reply{{{"message", std::move(message)}}, {}});
    return;
  }
  const auto now = clock_();
  std::erase_if(unclaimed_, [now](const auto& entry) { return now - entry.second.stored_at > kClaimWindowMs; });
  unclaimed_[parties] = Unclaimed{std::move(message), now};
}

void DirectCallLogs::claim(std::int64_t caller, const json& payload, Answer answer) {
  const auto peer = payload.is_object() ? positive_id(payload, "peerId") : std::nullopt;
  if (!peer) return answer(fail("Invalid call log."));
  const Parties parties{caller, *peer};
  if (running_.contains(parties)) {
    // One claim waits per call; a second one takes its place.
    if (auto earlier = waiting_.extract(parties)) earlier.mapped()(fail(kNothingToLog));
    waiting_.emplace(parties, std::move(answer));
    return;
  }
  auto found = unclaimed_.extract(parties);
  if (!found) return answer(fail(kNothingToLog));
  answer(Reply{{{"message", std::move(found.mapped().message)}}, {}});
}

}  // namespace kavro::chat
