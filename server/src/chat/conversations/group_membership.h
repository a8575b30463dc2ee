#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"

namespace kavro::chat {

struct GroupRecord {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> icon_url;
  std::int64_t creator_id = 0;
  std::int64_t created_at = 0;
};

// The group when `user` is one of its members. A missing group and someone else's group read the
// same, so their ids tell nothing.
std::optional<GroupRecord> group_of_member(store::Reader& reader, std::int64_t group_id, std::int64_t user);

// Every member of the group, the creator first, then in the order they joined.
std::vector<std::int64_t> group_member_ids(store::Reader& reader, std::int64_t group_id);

// Everyone who shares a group with `user`, the user not included. Each once, in rising order.
std::vector<std::int64_t> group_peers(store::Reader& reader, std::int64_t user);

}  // namespace kavro::chat
