#include "chat/bots/bots_binding.h"

#include <utility>
#include <variant>

#include "chat/bots/bot_accounts.h"
#include "chat/bots/bot_api.h"
#include "chat/bots/bot_events.h"
#include "chat/bots/bot_gateway.h"
#include "chat/bots/bot_installs.h"
#include "chat/bots/bot_interactions.h"
#include "service/rest_reply.h"

namespace kavro::chat {
namespace {

// Everything the routes share, kept alive by them.
struct Bots {
  explicit Bots(BotsDeps& deps)
      : events(deps.db, deps.chat, deps.outbound, security::SecretBox(deps.sealing_key)),
        accounts(
            deps.db, security::SecretBox(deps.sealing_key),
            [&chat = deps.chat](std::int64_t bot_id) { chat.disconnect_room(realtime::bot_room(bot_id)); },
            deps.outbound.settings().allow_loopback),
        installs(deps.db),
        interactions(deps.db, events),
        api(deps.db, interactions, deps.feed) {}

  BotEvents events;
  BotAccounts accounts;
  BotInstalls installs;
  BotInteractions interactions;
  BotApi api;
};

}  // namespace

void bind_bots(BotsDeps deps) {
  const auto bots = std::make_shared<Bots>(deps);
  auto& chat = deps.chat;
  auto& router = deps.router;
  // The feed lives as long as the bots, which hold it: a weak hold breaks the ring.
  deps.feed->listen([weak = std::weak_ptr<Bots>(bots)](const ChannelPost& post) {
    if (const auto live = weak.lock()) live->events.on_channel_post(post);
  });
  bind_bot_gateway(deps.db, chat);

  // A route of the owners' REST: the caller is the bearer token's user.
  using OwnerRoute = RestReply (*)(Bots&, std::int64_t caller, net::RestRequest&);
  const auto owner = [&](const char* method, const char* pattern, OwnerRoute route) {
    router.add(method, pattern, [bots, &chat, route](net::RestRequest& r) {
      return answer_rest(chat, route(*bots, r.session->user_id, r));
    });
  };
  owner("GET", "/api/bots/me",
        [](Bots& b, std::int64_t caller, net::RestRequest&) { return b.accounts.list_mine(caller); });
  owner("POST", "/api/bots",
        [](Bots& b, std::int64_t caller, net::RestRequest& r) { return b.accounts.create(caller, r.body); });
  owner("POST", "/api/bots/commands/invoke",
        [](Bots& b, std::int64_t caller, net::RestRequest& r) { return b.interactions.invoke(caller, r.body); });
  owner("GET", "/api/bots/server/:serverId/commands", [](Bots& b, std::int64_t caller, net::RestRequest& r) {
    const auto server = r.id_param("serverId");
    return server ? b.installs.server_commands(caller, *server) : rest_refusal(404, "Server not found.");
  });
  owner("GET", "/api/bots/server/:serverId/list", [](Bots& b, std::int64_t caller, net::RestRequest& r) {
    const auto server = r.id_param("serverId");
    return server ? b.installs.server_bots(caller, *server) : rest_refusal(404, "Server not found.");
  });

  // The routes of one bot of the caller's.
  using BotRoute = RestReply (*)(Bots&, std::int64_t caller, std::int64_t bot_id, net::RestRequest&);
  const auto of_bot = [&](const char* method, const char* pattern, BotRoute route) {
    router.add(method, pattern, [bots, &chat, route](net::RestRequest& r) {
      const auto bot_id = r.id_param("id");
      if (!bot_id) return answer_rest(chat, rest_refusal(404, "Bot not found."));
      return answer_rest(chat, route(*bots, r.session->user_id, *bot_id, r));
    });
  };
  of_bot("PATCH", "/api/bots/:id", [](Bots& b, std::int64_t caller, std::int64_t id, net::RestRequest& r) {
    return b.accounts.update(caller, id, r.body);
  });
  of_bot("DELETE", "/api/bots/:id", [](Bots& b, std::int64_t caller, std::int64_t id, net::RestRequest&) {
    return b.accounts.remove(caller, id);
  });
  of_bot("POST", "/api/bots/:id/regenerate-token",
         [](Bots& b, std::int64_t caller, std::int64_t id, net::RestRequest&) {
           return b.accounts.regenerate_token(caller, id);
         });
  of_bot("POST", "/api/bots/:id/event-config", [](Bots& b, std::int64_t caller, std::int64_t id, net::RestRequest& r) {
    return b.accounts.event_config(caller, id, r.body);
  });
  of_bot("GET", "/api/bots/:id/servers", [](Bots& b, std::int64_t caller, std::int64_t id, net::RestRequest&) {
    return b.installs.servers(caller, id);
  });
  of_bot("POST", "/api/bots/:id/add-to-server", [](Bots& b, std::int64_t caller, std::int64_t id, net::RestRequest& r) {
    return b.installs.add_to_server(caller, id, r.body);
  });
  of_bot("POST", "/api/bots/:id/leave-server", [](Bots& b, std::int64_t caller, std::int64_t id, net::RestRequest& r) {
    return b.installs.leave_server(caller, id, r.body);
  });

  // The bot interface: the caller is the bot of the request's token.
  using ApiRoute = RestReply (*)(BotApi&, std::int64_t bot_id, net::RestRequest&);
  const auto bot_api = [&](const char* method, const char* pattern, ApiRoute route) {
    router.add(
        method, pattern,
        [bots, &chat, route](net::RestRequest& r) {
          auto bot = bots->api.authenticate(r.http);
          if (auto* refused = std::get_if<RestReply>(&bot)) return answer_rest(chat, std::move(*refused));
          return answer_rest(chat, route(bots->api, std::get<std::int64_t>(bot), r));
        },
        net::Access::anonymous);
  };
  bot_api("GET", "/api/bot-api/me", [](BotApi& api, std::int64_t bot, net::RestRequest&) { return api.me(bot); });
  bot_api("POST", "/api/bot-api/channels/:channelId/messages", [](BotApi& api, std::int64_t bot, net::RestRequest& r) {
    const auto channel = r.id_param("channelId");
    return channel ? api.post_message(bot, *channel, r.body) : rest_refusal(404, "channel_not_found");
  });
  bot_api("PUT", "/api/bot-api/commands",
          [](BotApi& api, std::int64_t bot, net::RestRequest& r) { return api.set_commands(bot, r.body); });
  bot_api("POST", "/api/bot-api/interactions/:interactionId/callback",
          [](BotApi& api, std::int64_t bot, net::RestRequest& r) {
            const auto interaction = r.id_param("interactionId");
            return interaction ? api.callback(bot, *interaction, r.body)
                               : rest_refusal(404, "interaction_not_found_or_expired");
          });
}

}  // namespace kavro::chat
