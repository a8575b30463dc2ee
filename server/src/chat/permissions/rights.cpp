#include "chat/permissions/rights.h"

#include <algorithm>

namespace kavro::chat {
namespace {

constexpr Mask kChannelBits = permission::all & ~permission::administrator;

Mask apply(Mask mask, const Override& override) {
  return (mask & ~(override.deny & kChannelBits)) | (override.allow & kChannelBits);
}

Mask in_channel(const ServerGrants& grants, const Subject& subject, const std::vector<std::int64_t>& held, Mask mask,
                std::int64_t channel_id) {
  const auto found = grants.channels.find(channel_id);
  if (found != grants.channels.end()) {
    const auto& overrides = found->second;
    if (overrides.everyone) mask = apply(mask, *overrides.everyone);
    Override combined;
    for (const auto role : held) {
      if (const auto own = overrides.roles.find(role); own != overrides.roles.end()) {
        combined.allow |= own->second.allow;
        combined.deny |= own->second.deny;
      }
    }
    mask = apply(mask, combined);
    if (subject.kind == Subject::Kind::member) {
      if (const auto own = overrides.members.find(subject.id); own != overrides.members.end()) {
        mask = apply(mask, own->second);
      }
    }
  }
  return holds(mask, permission::view_channel) ? mask : 0;
}

}  // namespace

Rights rights(const ServerGrants& grants, Subject subject, std::optional<std::int64_t> channel_id) {
  Rights result{.subject = subject};
  static const std::vector<std::int64_t> kNoRoles;
  const std::vector<std::int64_t>* held = &kNoRoles;
  if (subject.kind == Subject::Kind::member) {
    const auto member = grants.member_roles.find(subject.id);
    if (member == grants.member_roles.end()) return result;
    held = &member->second;
  } else if (!grants.bots.contains(subject.id)) {
    return result;
  }
  result.in_server = true;

  if (subject.kind == Subject::Kind::member && subject.id == grants.owner_id) {
    result.owner = true;
    result.administrator = true;
    result.mask = permission::all;
    result.rank = Rights::kOwnerRank;
    return result;
  }

  Mask mask = grants.everyone;
  for (const auto role_id : *held) {
    const auto role = grants.roles.find(role_id);
    if (role == grants.roles.end()) continue;
    mask |= role->second.mask;
    result.rank = std::max(result.rank, role->second.position);
  }
  if (holds(mask, permission::administrator)) {
    result.administrator = true;
    result.mask = permission::all;
    return result;
  }
  result.mask = channel_id ? in_channel(grants, subject, *held, mask, *channel_id) : (mask & permission::all);
  return result;
}

bool outranks(const Rights& actor, const Rights& target) {
  if (!actor.in_server || !target.in_server || target.owner || actor.subject == target.subject) return false;
  if (actor.owner) return true;
  if (target.administrator && !actor.administrator) return false;
  return actor.rank > target.rank;
}

bool above_role(const Rights& actor, std::int64_t position) {
  return actor.in_server && (actor.owner || position < actor.rank);
}

bool may_hand_out(const Rights& actor, Mask bits) { return actor.in_server && actor.has(bits & permission::all); }

}  // namespace kavro::chat
