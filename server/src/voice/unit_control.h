#pragma once

#include <functional>
#include <string>
#include <utility>

#include "sfu/router.h"

namespace kavro::voice {

// What the signalling asks of the forwarding unit: sfu::Router in the service, a fake in tests.
// Nothing waits for the unit: each call hands its work over and returns, the work is done in the
// order it was asked for, and an answer comes back through its callback on the signalling's own
// thread. The session ids are the signalling's.
class UnitControl {
 public:
  using Answered = std::function<void(sfu::AnswerResult)>;

  virtual ~UnitControl() = default;

  virtual void admit(sfu::SessionId session, const std::string& call_id, sfu::UserId user) = 0;
  virtual void offer(sfu::SessionId session, std::string sdp, Answered answered) = 0;
  virtual void answer(sfu::SessionId session, std::string sdp) = 0;
  virtual void remote_candidate(sfu::SessionId session, sfu::IceCandidateInit candidate) = 0;
  virtual void leave(sfu::SessionId session) = 0;
  virtual void set_server_muted(sfu::SessionId session, bool muted) = 0;
};

// The router on a loop of its own: each call is posted to that loop, and an answer is posted back
// to the service's, as the router's own pushes are. A refused answer or candidate changes nothing
// and has nothing to say.
class RouterControl final : public UnitControl {
 public:
  // Runs a task later on one loop, never inside the caller.
  using Post = std::function<void(std::function<void()>)>;

  // `router` lives until the last task posted to `to_unit` has run.
  RouterControl(sfu::Router& router, Post to_unit, Post to_service)
      : router_(router), to_unit_(std::move(to_unit)), to_service_(std::move(to_service)) {}

  void admit(sfu::SessionId session, const std::string& call_id, sfu::UserId user) override {
    to_unit_([&router = router_, session, call_id, user] { router.admit(session, call_id, user); });
  }
  void offer(sfu::SessionId session, std::string sdp, Answered answered) override {
    to_unit_([&router = router_, to_service = to_service_, session, sdp = std::move(sdp),
              answered = std::move(answered)]() mutable {
      to_service([answered = std::move(answered), result = router.on_offer(session, sdp)]() mutable {
        answered(std::move(result));
      });
    });
  }
  void answer(sfu::SessionId session, std::string sdp) override {
    to_unit_([&router = router_, session, sdp = std::move(sdp)] { router.on_answer(session, sdp); });
  }
  void remote_candidate(sfu::SessionId session, sfu::IceCandidateInit candidate) override {
    to_unit_([&router = router_, session, candidate = std::move(candidate)] {
      router.on_remote_candidate(session, candidate);
    });
  }
  void leave(sfu::SessionId session) override {
    to_unit_([&router = router_, session] { router.leave(session); });
  }
  void set_server_muted(sfu::SessionId session, bool muted) override {
    to_unit_([&router = router_, session, muted] { router.set_server_muted(session, muted); });
  }

 private:
  sfu::Router& router_;
  Post to_unit_;
  Post to_service_;
};

}  // namespace kavro::voice
