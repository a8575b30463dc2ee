#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/messages/call_log_grants.h"
#include "chat/messages/direct_call_logs.h"
#include "realtime/namespace.h"
#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// "call:log" {kind: "group", groupId, status: "started", duration: 0} -> {message}: stores the
// call-log message of a group whose call the caller started and pushes it to the members like
// any message. Only with a grant of the voice service (see CallLogGrants), so a member can log
// the start of a call they started, once, and nothing else.
class CallLogs {
 public:
  CallLogs(store::Database& db, CallLogGrants& grants, base::Clock clock = base::system_clock_ms);

  Outcome log(std::int64_t caller, const nlohmann::json& payload);

 private:
  store::Database& db_;
  CallLogGrants& grants_;
  base::Clock clock_;
};

// Answers "call:log" on the chat namespace: a group's start once the message is flushed, a
// one-to-one call's log through `direct`. `db`, `chat`, `grants` and `direct` outlive the handler.
void bind_call_logs(store::Database& db, realtime::Namespace& chat, CallLogGrants& grants, DirectCallLogs& direct);

}  // namespace kavro::chat
