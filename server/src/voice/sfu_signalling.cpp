#include "voice/sfu_signalling.h"

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavro::voice {
namespace {

using nlohmann::json;

const json* payload_of(const realtime::Args& args) { return !args.empty() && args[0].is_object() ? &args[0] : nullptr; }

// {type, sdp} of the expected type, with a description of a sane size.
std::optional<std::string_view> description_of(const realtime::Args& args, std::string_view type,
                                               std::size_t max_bytes) {
  const json* payload = payload_of(args);
  if (!payload) return std::nullopt;
  const auto found_type = payload->find("type");
  const auto found_sdp = payload->find("sdp");
  if (found_type == payload->end() || !found_type->is_string() || found_type->get_ref<const std::string&>() != type) {
    return std::nullopt;
  }
  if (found_sdp == payload->end() || !found_sdp->is_string()) return std::nullopt;
  const std::string& sdp = found_sdp->get_ref<const std::string&>();
  if (sdp.empty() || sdp.size() > max_bytes) return std::nullopt;
  return sdp;
}

// A text field that may be missing or null (left empty); false for anything else that is not
// a text of at most `max_bytes`.
bool read_text(const json& object, const char* key, std::size_t max_bytes, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string() || found->get_ref<const std::string&>().size() > max_bytes) return false;
  out = found->get<std::string>();
  return true;
}

// {candidate: {candidate, sdpMid, sdpMLineIndex, usernameFragment}}, the browser's
// candidate-initialisation form.
std::optional<sfu::IceCandidateInit> candidate_of(const realtime::Args& args, const SignallingLimits& limits) {
  const json* payload = payload_of(args);
  if (!payload) return std::nullopt;
  const auto init = payload->find("candidate");
  if (init == payload->end() || !init->is_object()) return std::nullopt;
  const auto text = init->find("candidate");
  if (text == init->end() || !text->is_string()) return std::nullopt;
  sfu::IceCandidateInit candidate;
  if (!read_text(*init, "candidate", limits.max_candidate_bytes, candidate.candidate) ||
      !read_text(*init, "sdpMid", limits.max_mid_bytes, candidate.sdp_mid) ||
      !read_text(*init, "usernameFragment", limits.max_ufrag_bytes, candidate.username_fragment)) {
    return std::nullopt;
  }
  if (const auto index = init->find("sdpMLineIndex"); index != init->end() && !index->is_null()) {
    if (!index->is_number_integer()) return std::nullopt;
    const auto value = index->get<std::int64_t>();
    if (value < 0 || value > limits.max_mline_index) return std::nullopt;
    candidate.sdp_mline_index = static_cast<int>(value);
  }
  return candidate;
}

}  // namespace

SfuSignalling::SfuSignalling(realtime::Namespace& nsp, UnitControl& unit, SignallingLimits limits)
    : nsp_(nsp), unit_(unit), limits_(limits) {
  nsp_.on("sfu:offer",
          [this](realtime::Socket& socket, const realtime::Args& args, realtime::Ack) { on_offer(socket, args); });
  nsp_.on("sfu:answer",
          [this](realtime::Socket& socket, const realtime::Args& args, realtime::Ack) { on_answer(socket, args); });
  nsp_.on("sfu:ice",
          [this](realtime::Socket& socket, const realtime::Args& args, realtime::Ack) { on_ice(socket, args); });
  nsp_.on("sfu:leave", [this](realtime::Socket& socket, const realtime::Args&, realtime::Ack) { on_leave(socket); });
}

void SfuSignalling::admit(sfu::UserId user, const std::string& call_id) {
  if (const auto found = admissions_.find(user); found != admissions_.end()) {
    if (found->second.call_id == call_id) return;
    release(user);
  }
  const sfu::SessionId session = next_session_++;
  admissions_[user] = Admission{session, call_id, {}};
  unit_.admit(session, call_id, user);
}

void SfuSignalling::release(sfu::UserId user) {
  const auto found = admissions_.find(user);
  if (found == admissions_.end()) return;
  const sfu::SessionId session = found->second.session;
  admissions_.erase(found);
  unit_.leave(session);
}

bool SfuSignalling::set_server_muted(sfu::UserId user, bool muted) {
  const auto found = admissions_.find(user);
  if (found == admissions_.end()) return false;
  unit_.set_server_muted(found->second.session, muted);
  return true;
}

bool SfuSignalling::current(sfu::UserId user, sfu::SessionId session) const {
  const auto found = admissions_.find(user);
  return found != admissions_.end() && found->second.session == session;
}

void SfuSignalling::send_offer(sfu::SessionId session, sfu::UserId user, const std::string& sdp) {
  // An offer for a session the user has since left would land on the user's next connection.
  if (current(user, session)) emit_description(user, "sfu:offer", "offer", sdp);
}

void SfuSignalling::session_closed(sfu::SessionId session, sfu::UserId user, sfu::CloseReason) {
  if (!current(user, session)) return;
  admissions_.erase(user);
  if (on_closed_) on_closed_(user);
}

void SfuSignalling::session_connected(sfu::SessionId session, sfu::UserId user) {
  if (current(user, session) && on_connected_) on_connected_(user);
}

const SfuSignalling::Admission* SfuSignalling::take_part(const realtime::Socket& socket) {
  const auto found = admissions_.find(socket.session().user_id);
  if (found == admissions_.end()) return nullptr;
  found->second.sockets.insert(socket.id());
  return &found->second;
}

void SfuSignalling::on_leave(const realtime::Socket& socket) {
  const auto user = socket.session().user_id;
  const auto found = admissions_.find(user);
  if (found != admissions_.end() && found->second.sockets.contains(socket.id())) release(user);
}

void SfuSignalling::on_offer(realtime::Socket& socket, const realtime::Args& args) {
  const Admission* admission = take_part(socket);
  const auto sdp = description_of(args, "offer", limits_.max_description_bytes);
  if (!admission || !sdp) return;
  // A refused offer gets no answer: an ignored one crossed ours, which the client answers
  // after rolling its own back; a malformed one has nothing to answer.
  const sfu::UserId user = socket.session().user_id;
  const sfu::SessionId session = admission->session;
  unit_.offer(session, std::string(*sdp), [this, user, session](const sfu::AnswerResult& result) {
    if (!result.error && current(user, session)) emit_description(user, "sfu:answer", "answer", result.sdp);
  });
}

void SfuSignalling::on_answer(realtime::Socket& socket, const realtime::Args& args) {
  const Admission* admission = take_part(socket);
  const auto sdp = description_of(args, "answer", limits_.max_description_bytes);
  if (admission && sdp) unit_.answer(admission->session, std::string(*sdp));
}

void SfuSignalling::on_ice(realtime::Socket& socket, const realtime::Args& args) {
  const Admission* admission = take_part(socket);
  const auto candidate = candidate_of(args, limits_);
  if (admission && candidate) unit_.remote_candidate(admission->session, *candidate);
}

void SfuSignalling::emit_description(sfu::UserId user, std::string_view event, std::string_view type,
                                     const std::string& sdp) {
  nsp_.emit_to_user(user, event, {json{{"type", std::string(type)}, {"sdp", sdp}}});
}

}  // namespace kavro::voice
