#pragma once

#include "chat/media/media_service.h"
#include "chat/messages/call_log_grants.h"
#include "chat/messages/direct_call_logs.h"
#include "net/router.h"
#include "net/worker_pool.h"
#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::app {

// Binds every area of the chat service to the chat namespace and the REST router: presence,
// messages of every kind with the call logs the voice service grants or writes, groups, media,
// friends, profiles, servers and typing. Each event has one binding; a second one throws. Uploads
// are written by `workers`. `db`, `chat`, `router`, `workers`, `grants` and `direct_logs` outlive
// the handlers.
void bind_chat_areas(store::Database& db, realtime::Namespace& chat, net::Router& router, net::WorkerPool& workers,
                     chat::MediaConfig media, chat::CallLogGrants& grants, chat::DirectCallLogs& direct_logs);

}  // namespace kavro::app
