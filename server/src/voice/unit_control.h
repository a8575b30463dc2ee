#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "sfu/router.h"

namespace kavro::voice {

// What the signalling asks of the forwarding unit: sfu::Router in the service, a fake in tests.
class UnitControl {
 public:
  virtual ~UnitControl() = default;

  virtual sfu::SessionId admit(const std::string& call_id, sfu::UserId user) = 0;
  virtual sfu::AnswerResult on_offer(sfu::SessionId session, std::string_view sdp) = 0;
  virtual std::error_code on_answer(sfu::SessionId session, std::string_view sdp) = 0;
  virtual std::error_code on_remote_candidate(sfu::SessionId session, const sfu::IceCandidateInit& candidate) = 0;
  virtual void leave(sfu::SessionId session) = 0;
  virtual void set_server_muted(sfu::SessionId session, bool muted) = 0;
};

class RouterControl final : public UnitControl {
 public:
  explicit RouterControl(sfu::Router& router) : router_(router) {}

  sfu::SessionId admit(const std::string& call_id, sfu::UserId user) override { return router_.admit(call_id, user); }
  sfu::AnswerResult on_offer(sfu::SessionId session, std::string_view sdp) override {
    return router_.on_offer(session, sdp);
  }
  std::error_code on_answer(sfu::SessionId session, std::string_view sdp) override {
    return router_.on_answer(session, sdp);
  }
  std::error_code on_remote_candidate(sfu::SessionId session, const sfu::IceCandidateInit& candidate) override {
    return router_.on_remote_candidate(session, candidate);
  }
  void leave(sfu::SessionId session) override { router_.leave(session); }
  void set_server_muted(sfu::SessionId session, bool muted) override { router_.set_server_muted(session, muted); }

 private:
  sfu::Router& router_;
};

}  // namespace kavro::voice
