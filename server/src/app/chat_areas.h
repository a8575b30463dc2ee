#pragma once

#include "chat/assistant/assistant.h"
#include "chat/media/media_service.h"
#include "chat/messages/call_log_grants.h"
#include "net/outbound_http.h"
#include "net/router.h"
#include "net/worker_pool.h"
#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::app {

// Binds every area of the chat service to the chat namespace and the REST router: presence,
// messages of every kind with the call logs the voice service grants, groups, media, friends,
// profiles, servers and typing. Each event has one binding; a second one throws. Uploads are
// written by `workers`. `db`, `chat`, `router`, `workers` and `grants` outlive the handlers.
void bind_chat_areas(store::Database& db, realtime::Namespace& chat, net::Router& router, net::WorkerPool& workers,
                     chat::MediaConfig media, chat::CallLogGrants& grants);

// What the areas that reach third-party services are told of them.
struct OutboundAreas {
  chat::AssistantModel assistant;
};

// Binds the areas that reach third-party services through `outbound`: the assistant's model.
// `db`, `router` and `outbound` outlive the routes.
void bind_outbound_areas(store::Database& db, net::Router& router, net::OutboundHttp& outbound, OutboundAreas areas);

}  // namespace kavro::app
