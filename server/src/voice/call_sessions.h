#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavro::voice {

enum class CallKind { channel, group, direct };

// One call: a voice channel (its `scope` is its server), a group's call, or a one-to-one call
// (its `id` is the call's number).
struct CallRef {
  CallKind kind = CallKind::channel;
  std::int64_t id = 0;
  std::int64_t scope = 0;

  auto operator<=>(const CallRef&) const = default;
  // The forwarding unit's name of the call: "channel:9", "group:3", "direct:12".
  std::string unit_id() const;
};

// One user in a call, as the others see them.
struct Participant {
  std::int64_t user = 0;
  bool muted = false;
  bool deafened = false;
  bool server_muted = false;
  bool may_speak = true;  // in a voice channel, as the user's rights there say
  bool sharing = false;

  // Whether the unit forwards none of their audio: server-muted, or not allowed to speak.
  bool silenced() const { return server_muted || !may_speak; }
};

// Who is in which call. A user is in at most one call at a time; a call lists its participants
// in the order they joined and exists while it has any.
class CallSessions {
 public:
  std::optional<CallRef> call_of(std::int64_t user) const;
  Participant* participant(std::int64_t user);
  // Empty for a call nobody is in.
  const std::vector<Participant>& participants(const CallRef& call) const;
  std::vector<std::int64_t> users_in(const CallRef& call) const;

  // The user must not be in a call.
  void add(const CallRef& call, Participant participant);
  // The call the user was in.
  std::optional<CallRef> remove(std::int64_t user);
  // Every user in a call, with it.
  std::vector<std::pair<std::int64_t, CallRef>> all() const;

 private:
  std::map<CallRef, std::vector<Participant>> calls_;
  std::map<std::int64_t, CallRef> by_user_;
};

}  // namespace kavro::voice
