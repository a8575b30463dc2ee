#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "realtime/namespace.h"
#include "service/request_binding.h"
#include "store/database.h"

namespace kavro::chat {

// What the voice service tells the chat service of one-to-one calls, so that each call leaves
// one log message in the direct chat of its two parties.
class DirectCallJournal {
 public:
  virtual ~DirectCallJournal() = default;
  virtual void call_placed(std::int64_t caller, std::int64_t callee) = 0;
  // `connected_at` is none for a call that never connected (unanswered, or its media never came
  // up). Times in ms since the epoch.
  virtual void call_ended(std::int64_t caller, std::int64_t callee, std::optional<std::int64_t> connected_at,
                          std::int64_t ended_at) = 0;
};

// {status, duration} of a call's log: "ended" with the whole seconds from the connection to the
// end (rounded, at least 0), or "missed" with 0 for a call that never connected.
struct DirectCallOutcome {
  const char* status = "missed";
  std::int64_t duration = 0;
};
DirectCallOutcome direct_call_outcome(std::optional<std::int64_t> connected_at, std::int64_t ended_at);

// The logs of one-to-one calls. The service writes each call's message itself, once, when the
// call ends, whoever ends it and however (a hang-up of either side, a decline, the ring time-out,
// a lost connection), with the caller as its sender, and pushes it to both parties as
// "message:received" like any direct message. The caller's "call:log" {kind: "dm", peerId} is
// answered {message} with that message, once per call and only to the caller; the status and
// duration it states are not read. One that comes while the call still runs (its hang-up
// travels on the other socket) waits for the end. Loop thread only.
class DirectCallLogs final : public DirectCallJournal {
 public:
  DirectCallLogs(store::Database& db, realtime::Namespace& chat, base::Clock clock = base::system_clock_ms);
  DirectCallLogs(const DirectCallLogs&) = delete;
  DirectCallLogs& operator=(const DirectCallLogs&) = delete;

  void call_placed(std::int64_t caller, std::int64_t callee) override;
  void call_ended(std::int64_t caller, std::int64_t callee, std::optional<std::int64_t> connected_at,
                  std::int64_t ended_at) override;

  // "call:log" of a one-to-one call: {kind: "dm", peerId, ...} -> {message}.
  void claim(std::int64_t caller, const nlohmann::json& payload, Answer answer);

 private:
  using Parties = std::pair<std::int64_t, std::int64_t>;  // caller, callee

  void write(Parties parties, std::optional<std::int64_t> connected_at, std::int64_t ended_at);
  void stored(Parties parties, nlohmann::json message, Push push);
  void stopped_running(Parties parties);

  store::Database& db_;
  realtime::Namespace& chat_;
  base::Clock clock_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // work that comes back checks it
  // Calls placed whose log is not stored yet (a new one may be placed while the last one's is
  // being written).
  std::map<Parties, int> running_;
  std::map<Parties, Answer> waiting_;  // a claim that came before the log
  // Stored logs that their caller has not claimed yet, for a while.
  struct Unclaimed {
    nlohmann::json message;
    std::int64_t stored_at = 0;
  };
  std::map<Parties, Unclaimed> unclaimed_;
};

}  // namespace kavro::chat
