#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/common/outcome.h"
#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::chat {

// One chat request: the caller is the signed-in user of the socket, the payload the request's
// first argument ({} without one), straight from the network.
using RequestHandler = std::function<Outcome(std::int64_t caller, const nlohmann::json& payload)>;

// Answers `event` on `chat` with `handle`: a failure as the error acknowledgement, a reply as the
// acknowledgement followed by its pushes. `chat` outlives the handler.
void bind_request(realtime::Namespace& chat, std::string event, RequestHandler handle);

// As bind_request, for requests whose acknowledgement says that something was stored (message
// sends): the acknowledgement and the pushes wait until `db` has flushed what the request
// committed, so what a client was told is kept survives a crash of the machine too. Many
// requests share one flush. Refusals are answered at once.
void bind_stored_request(realtime::Namespace& chat, store::Database& db, std::string event, RequestHandler handle);

// The acknowledgement of an outcome: the reply's answer, or the refusal; pushes are not sent.
void acknowledge(const realtime::Ack& ack, Outcome& outcome);

// Sends each push to every socket of its users (each user once), leaving out socket `except`
// for the pushes that ask so.
void deliver(realtime::Namespace& chat, std::vector<Push> pushes, realtime::SocketId except = 0);

}  // namespace kavro::chat
