#include "chat/groups/group_binding.h"

#include <cstdint>
#include <utility>

#include "chat/common/request_binding.h"
#include "chat/groups/group_messages.h"
#include "chat/groups/groups.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

// Keeps the direct service alive as long as the group messages that hand requests to it.
struct GroupChats {
  GroupChats(store::Database& db, realtime::Namespace& chat, std::shared_ptr<DirectMessages> direct_service)
      : direct(std::move(direct_service)),
        groups(db, [&chat](std::int64_t user) { return !chat.sockets_of(user).empty(); }),
        messages(db, *direct) {}

  std::shared_ptr<DirectMessages> direct;
  Groups groups;
  GroupMessages messages;
};

}  // namespace

void bind_groups(store::Database& db, realtime::Namespace& chat, std::shared_ptr<DirectMessages> direct) {
  const auto chats = std::make_shared<GroupChats>(db, chat, std::move(direct));
  using Member = Outcome (Groups::*)(std::int64_t, const json&);
  const std::pair<const char*, Member> group_requests[] = {
      {"group:create", &Groups::create},
      {"group:members", &Groups::members},
      {"group:leave", &Groups::leave},
      {"group:kick", &Groups::kick},
      {"group:updateName", &Groups::rename},
      {"group:updateIcon", &Groups::update_icon},
      {"group:deleteIcon", &Groups::delete_icon},
      {"group:addMembers", &Groups::add_members},
      {"group:delete", &Groups::remove},
  };
  for (const auto& [event, member] : group_requests) {
    bind_request(chat, event,
                 [chats, member](std::int64_t caller, const json& p) { return (chats->groups.*member)(caller, p); });
  }

  bind_request(chat, "conversations:list",
               [chats](std::int64_t caller, const json&) { return chats->messages.list_conversations(caller); });
  bind_request(chat, "messages:history",
               [chats](std::int64_t caller, const json& p) { return chats->messages.history(caller, p); });
  bind_stored_request(chat, db, "group:message:send",
                      [chats](std::int64_t caller, const json& p) { return chats->messages.send(caller, p); });
  bind_request(chat, "message:edit",
               [chats](std::int64_t caller, const json& p) { return chats->messages.edit(caller, p); });
  bind_request(chat, "message:delete",
               [chats](std::int64_t caller, const json& p) { return chats->messages.remove(caller, p); });
  bind_request(chat, "message:reaction:add",
               [chats](std::int64_t caller, const json& p) { return chats->messages.react(caller, p, true); });
  bind_request(chat, "message:reaction:remove",
               [chats](std::int64_t caller, const json& p) { return chats->messages.react(caller, p, false); });
}

}  // namespace kavro::chat
