#include "chat/groups/groups.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "chat/conversations/group_membership.h"
#include "chat/friends/friendships.h"
#include "chat/media/media_access.h"
#include "service/payload.h"
#include "service/request_binding.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kNameMaxUnits = 50;
// Both push to every member.
constexpr UserLimit kCreateLimit{10, 600'000};
constexpr UserLimit kRenameLimit{10, 60'000};

Checked<std::string> group_name(const json& payload) {
  const auto* name = string_field(payload, "name");
  const auto trimmed = name ? trim(*name) : std::string_view();
  if (trimmed.empty() || utf16_units(trimmed) > kNameMaxUnits) return fail("Group name must be 1-50 characters.");
  if (has_control_characters(trimmed, Lines::one)) return fail("Group names cannot contain control characters.");
  return std::string(trimmed);
}

Failure too_many_members() {
  return fail("A group can have at most " + std::to_string(kMaxGroupMembersBesidesCreator) +
              " members besides its creator.");
}

// `memberIds`: distinct users other than the caller, at least one.
Checked<std::vector<std::int64_t>> member_ids(const json& payload, std::int64_t caller) {
  const auto found = payload.find("memberIds");
  if (found == payload.end() || !found->is_array()) return fail("Invalid members.");
  // More than the cap can never be accepted; refuse before touching the store.
  if (found->size() > kMaxGroupMembersBesidesCreator + 1) return too_many_members();
  std::vector<std::int64_t> ids;
  for (const auto& value : *found) {
    const auto id = positive_id(value);
    if (!id) return fail("Invalid members.");
    if (*id != caller && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  if (ids.empty()) return fail("Pick at least one member.");
  return ids;
}

bool all_friends(store::Reader& r, std::int64_t user, const std::vector<std::int64_t>& others) {
  return std::all_of(others.begin(), others.end(), [&](std::int64_t other) { return are_friends(r, user, other); });
}

// The group the caller created; a member who is not its creator is refused, anyone else finds nothing.
Checked<GroupRecord> created_group(store::Reader& r, std::int64_t group_id, std::int64_t caller) {
  auto group = group_of_member(r, group_id, caller);
  if (!group) return fail("Group not found.");
  if (group->creator_id != caller) return fail("Only the group creator can do that.");
  return std::move(*group);
}

// The group id of a request sent as the bare id, or the `groupId` of an object.
std::optional<std::int64_t> group_id_of(const json& payload) {
  return payload.is_object() ? positive_id(payload, "groupId") : positive_id(payload);
}

void add_rows(store::Transaction& tx, std::int64_t group_id, const std::vector<std::int64_t>& users, std::int64_t now) {
  for (const auto user : users) {
    tx.exec("INSERT INTO group_members (group_id, user_id, joined_at) VALUES (?, ?, ?)", {group_id, user, now});
  }
}

json created_payload(const GroupRecord& group) {
  return {{"id", group.id}, {"name", group.name}, {"creator_id", group.creator_id}};
}

}  // namespace

Groups::Groups(store::Database& db, OnlineCheck online, base::Clock clock)
    : db_(db),
      online_(std::move(online)),
      clock_(clock),
      create_limit_(kCreateLimit, "You're creating groups too fast.", clock),
      rename_limit_(kRenameLimit, "You're renaming groups too fast.", std::move(clock)) {}

Outcome Groups::create(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  auto name = group_name(payload);
  if (!name) return name.failure();
  auto ids = member_ids(payload, caller);
  if (!ids) return ids.failure();
  auto& others = *ids;
  if (others.size() > kMaxGroupMembersBesidesCreator) return too_many_members();
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    if (!all_friends(tx, caller, others)) return fail("You can only add your friends to a group.");
    if (auto refusal = create_limit_.attempt(caller)) return *refusal;
    GroupRecord group{0, *name, std::nullopt, caller, now};
    group.id =
        tx.exec("INSERT INTO chat_groups (name, creator_id, created_at) VALUES (?, ?, ?)", {group.name, caller, now})
            .last_insert_id;
    add_rows(tx, group.id, {caller}, now);
    add_rows(tx, group.id, others, now);
    others.push_back(caller);
    return Reply{{{"groupId", group.id}}, {Push{others, "group:created", created_payload(group), true}}};
  });
}

Outcome Groups::members(std::int64_t caller, const json& payload) {
  const auto group_id = group_id_of(payload);
  if (!group_id) return fail("Invalid group.");
  return db_.read([&](store::Reader& r) -> Outcome {
    const auto group = group_of_member(r, *group_id, caller);
    if (!group) return fail("Group not found.");
    json members = json::array();
    for (const auto& row :
         r.query("SELECT u.id, u.username, u.display_name, u.avatar_url, u.status FROM group_members m"
                 " JOIN users u ON u.id = m.user_id WHERE m.group_id = ?"
                 " ORDER BY u.id <> ?, m.joined_at, u.id",
                 {*group_id, group->creator_id})) {
      const auto id = row.int64(0);
      // Others see an invisible or disconnected member as offline, as presence shows them.
      auto status = row.text(4);
      if (id != caller && (status == "invisible" || !online_(id))) status = "offline";
      members.push_back({{"id", id},
                         {"username", row.text(1)},
                         {"display_name", json_or_null(row.optional_text(2))},
                         {"avatar_url", json_or_null(row.optional_text(3))},
                         {"status", status}});
    }
    return Reply{{{"members", members}, {"creatorId", group->creator_id}}, {}};
  });
}

Outcome Groups::leave(std::int64_t caller, const json& payload) {
  const auto group_id = group_id_of(payload);
  if (!group_id) return fail("Invalid group.");
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto group = group_of_member(tx, *group_id, caller);
    if (!group) return fail("Group not found.");
    // A group is never left without its creator; the creator deletes it instead.
    if (group->creator_id == caller) return fail("The group creator cannot leave. Delete the group instead.");
    tx.exec("DELETE FROM group_members WHERE group_id = ? AND user_id = ?", {*group_id, caller});
    // The leaver's other devices hear it too and drop the row, as the leaving one already did.
    auto audience = group_member_ids(tx, *group_id);
    audience.push_back(caller);
    return Reply{json::object(),
                 {Push{std::move(audience), "group:member_left", {{"groupId", *group_id}, {"userId", caller}}, true}}};
  });
}

Outcome Groups::kick(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto group_id = positive_id(payload, "groupId");
  const auto user = positive_id(payload, "userId");
  if (!group_id || !user) return fail("Invalid request.");
  return db_.write([&](store::Transaction& tx) -> Outcome {
    auto group = created_group(tx, *group_id, caller);
    if (!group) return group.failure();
    if (*user == caller) return fail("You cannot remove yourself. Delete the group instead.");
    if (tx.exec("DELETE FROM group_members WHERE group_id = ? AND user_id = ?", {*group_id, *user}).changes == 0) {
      return fail("That user is not in this group.");
    }
    auto audience = group_member_ids(tx, *group_id);
    audience.push_back(*user);
    return Reply{json::object(),
                 {Push{std::move(audience), "group:member_kicked", {{"groupId", *group_id}, {"userId", *user}}}}};
  });
}

Outcome Groups::rename(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto group_id = positive_id(payload, "groupId");
  if (!group_id) return fail("Invalid group.");
  auto name = group_name(payload);
  if (!name) return name.failure();
  const auto& text = *name;
  return db_.write([&](store::Transaction& tx) -> Outcome {
    auto group = created_group(tx, *group_id, caller);
    if (!group) return group.failure();
    if (auto refusal = rename_limit_.attempt(caller)) return *refusal;
    tx.exec("UPDATE chat_groups SET name = ? WHERE id = ?", {text, *group_id});
    return Reply{
        {{"name", text}},
        {Push{group_member_ids(tx, *group_id), "group:updated", {{"groupId", *group_id}, {"name", text}}, true}}};
  });
}

Outcome Groups::update_icon(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto group_id = positive_id(payload, "groupId");
  const auto media_id = positive_id(payload, "mediaId");
  if (!group_id || !media_id) return fail("Invalid request.");
  return db_.write([&](store::Transaction& tx) -> Outcome {
    auto group = created_group(tx, *group_id, caller);
    if (!group) return group.failure();
    // Only a picture the creator uploaded: anything else would show another user's file to the group.
    if (!own_image(tx, caller, *media_id)) return fail("Pick one of your own uploaded pictures.");
    const auto url = media_path(*media_id);
    tx.exec("UPDATE chat_groups SET icon_url = ? WHERE id = ?", {url, *group_id});
    return Reply{
        {{"iconUrl", url}},
        {Push{group_member_ids(tx, *group_id), "group:updated", {{"groupId", *group_id}, {"icon_url", url}}, true}}};
  });
}

Outcome Groups::delete_icon(std::int64_t caller, const json& payload) {
  const auto group_id = group_id_of(payload);
  if (!group_id) return fail("Invalid group.");
  return db_.write([&](store::Transaction& tx) -> Outcome {
    auto group = created_group(tx, *group_id, caller);
    if (!group) return group.failure();
    tx.exec("UPDATE chat_groups SET icon_url = NULL WHERE id = ?", {*group_id});
    return Reply{
        json::object(),
        {Push{
            group_member_ids(tx, *group_id), "group:updated", {{"groupId", *group_id}, {"icon_url", nullptr}}, true}}};
  });
}

Outcome Groups::add_members(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto group_id = positive_id(payload, "groupId");
  if (!group_id) return fail("Invalid group.");
  auto ids = member_ids(payload, caller);
  if (!ids) return ids.failure();
  const auto& wanted = *ids;
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    auto found = created_group(tx, *group_id, caller);
    if (!found) return found.failure();
    const auto& group = *found;
    const auto current = group_member_ids(tx, *group_id);
    std::vector<std::int64_t> added;
    for (const auto id : wanted) {
      if (std::find(current.begin(), current.end(), id) == current.end()) added.push_back(id);
    }
    if (!all_friends(tx, caller, added)) return fail("You can only add your friends to a group.");
    if (current.size() - 1 + added.size() > kMaxGroupMembersBesidesCreator) return too_many_members();
    add_rows(tx, *group_id, added, now);
    // The new members' clients put the group in their lists.
    return Reply{json::object(), {Push{std::move(added), "group:created", created_payload(group)}}};
  });
}

Outcome Groups::remove(std::int64_t caller, const json& payload) {
  const auto group_id = group_id_of(payload);
  if (!group_id) return fail("Invalid group.");
  return db_.write([&](store::Transaction& tx) -> Outcome {
    auto group = created_group(tx, *group_id, caller);
    if (!group) return group.failure();
    const auto members = group_member_ids(tx, *group_id);
    tx.exec("DELETE FROM chat_groups WHERE id = ?", {*group_id});
    // The client drops a group when told its own user is out of it: the others as removed, the
    // creator's other devices as after a leave of their own, which shows no notice.
    Reply reply;
    for (const auto member : members) {
      if (member != caller) {
        reply.pushes.push_back(Push{{member}, "group:member_kicked", {{"groupId", *group_id}, {"userId", member}}});
      }
    }
    reply.pushes.push_back(Push{{caller}, "group:member_left", {{"groupId", *group_id}, {"userId", caller}}, true});
    return reply;
  });
}

void bind_groups(store::Database& db, realtime::Namespace& chat, CallRights& calls) {
  const auto groups = std::make_shared<Groups>(db, online_in(chat));
  bind_requests(chat, groups,
                {
                    {"group:create", &Groups::create},
                    {"group:members", &Groups::members},
                    {"group:updateName", &Groups::rename},
                    {"group:updateIcon", &Groups::update_icon},
                    {"group:deleteIcon", &Groups::delete_icon},
                    {"group:addMembers", &Groups::add_members},
                });
  bind_rights_requests(chat, groups, calls, group_scope,
                       {
                           {"group:leave", &Groups::leave, CallEnd::left_group},
                           {"group:kick", &Groups::kick, CallEnd::removed_from_group},
                           {"group:delete", &Groups::remove, CallEnd::group_deleted},
                       });
}

}  // namespace kavro::chat
