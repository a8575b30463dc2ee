#pragma once

#include "app/server_config.h"
#include "base/scheduler.h"
#include "chat/common/call_rights.h"
#include "chat/media/media_files.h"
#include "chat/messages/call_log_grants.h"
#include "chat/messages/direct_call_logs.h"
#include "net/outbound_http.h"
#include "net/router.h"
#include "net/worker_pool.h"
#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::app {

// What the chat areas are bound with. Everything named here outlives the handlers.
struct ChatAreaDeps {
  store::Database& db;
  realtime::Namespace& chat;
  net::Router& router;
  // Uploads are written by these.
  net::WorkerPool& workers;
  base::Scheduler& loop;
  // The requests the service makes itself (third-party providers, bot posts).
  net::OutboundHttp& outbound;
  const ServerConfig& config;
  // Where users reach the chat service: the public address, else the listener's.
  std::string chat_url;
  chat::MediaConfig media;
  chat::CallLogGrants& grants;
  chat::DirectCallLogs& direct_logs;
  // Told of every change that may take someone's place in a call.
  chat::CallRights& call_rights;
};

// Binds every area of the chat service to the chat namespace and the REST router: presence,
// messages of every kind with the call logs the voice service grants or writes, groups, media,
// friends, profiles, servers, typing, bots and webhooks. Each event has one binding; a second one
// throws.
void bind_chat_areas(ChatAreaDeps deps);

}  // namespace kavro::app
