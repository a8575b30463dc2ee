#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "realtime/namespace.h"
#include "service/online_check.h"
#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// Whether a user has a socket open on `chat`, which outlives the check.
OnlineCheck online_in(realtime::Namespace& chat);

// Sends each push to every socket of its users (each user once), leaving out socket `except`
// for the pushes that ask so; a push for the caller alone goes to socket `except` only.
void deliver(realtime::Namespace& chat, std::vector<Push> pushes, realtime::SocketId except = 0);

// The answer to one request, for a handler whose outcome comes later (a call, a bot, the
// assistant). Call it once, on the loop thread, when the outcome is known: a failure goes out as
// the error acknowledgement, a reply as the acknowledgement followed by its pushes. Copies share
// one answer and only the first call counts. When the last copy goes unanswered, the client is
// told "Something went wrong." instead of waiting for its time-out; so copies live and die on the
// loop thread (base::BlockingWorker hands results back there).
class Answer {
 public:
  Answer(realtime::Namespace& chat, realtime::SocketId socket, realtime::Ack ack);

  void operator()(Outcome outcome) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One chat request: the caller is the signed-in user of the socket, the payload the request's
// first argument ({} without one), straight from the network.
using RequestHandler = std::function<Outcome(std::int64_t caller, const nlohmann::json& payload)>;
// The same for a request whose outcome comes later, through `answer`.
using DeferredHandler = std::function<void(std::int64_t caller, const nlohmann::json& payload, Answer answer)>;

// Answers `event` on `chat` with what `handle` returns. `chat` outlives the handler.
void bind_request(realtime::Namespace& chat, std::string event, RequestHandler handle);
// Answers `event` on `chat` when `handle` calls its answer, on this turn of the loop or a later one.
void bind_deferred(realtime::Namespace& chat, std::string event, DeferredHandler handle);

// As bind_request, for requests whose acknowledgement says that something was stored (message
// sends): the acknowledgement and the pushes wait until `db` has flushed what the request
// committed, so what a client was told is kept survives a crash of the machine too. Many
// requests share one flush. Refusals are answered at once. `db` outlives the handler.
void bind_stored_request(realtime::Namespace& chat, store::Database& db, std::string event, RequestHandler handle);

// As bind_request, for a request that only reads: `handle` runs on one of `db`'s reader threads,
// so that a long read holds up no other socket. It may use `db` and what never changes, nothing
// else of the loop's. `db` outlives the handler.
void bind_read_request(realtime::Namespace& chat, store::Database& db, std::string event, RequestHandler handle);

// As bind_stored_request, with `handle` on `db`'s writer thread: the sends of many users commit
// and flush together, and the loop waits for neither. It may use `db` and what is safe from any
// thread (a rate limiter, the clock), nothing else of the loop's. A send whose group is lost is
// answered with a failure. `db` outlives the handler.
void bind_written_request(realtime::Namespace& chat, store::Database& db, std::string event, RequestHandler handle);

// Gives `outcome` to `answer` as bind_stored_request does: a refusal at once, a reply once `db`
// has flushed what was committed before this call. `db` and `chat` outlive the flush.
void answer_when_stored(realtime::Namespace& chat, store::Database& db, Answer answer, Outcome outcome);

// Binds each event of `requests` to a method of `service`, which the handlers keep alive:
//   bind_requests(chat, groups, {{"group:create", &Groups::create}, ...});
template <class Service>
using RequestMethod = Outcome (Service::*)(std::int64_t caller, const nlohmann::json& payload);
template <class Service>
void bind_requests(realtime::Namespace& chat, const std::shared_ptr<Service>& service,
                   std::initializer_list<std::pair<const char*, RequestMethod<Service>>> requests) {
  for (const auto& [event, method] : requests) {
    bind_request(chat, event, [service, method = method](std::int64_t caller, const nlohmann::json& payload) {
      return (*service.*method)(caller, payload);
    });
  }
}

}  // namespace kavro::chat
