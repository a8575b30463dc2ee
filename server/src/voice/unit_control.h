#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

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

// The router on a loop of its own: each call runs there, and the caller waits for it (a call is
// short; media never waits for the caller).
class RouterControl final : public UnitControl {
 public:
  // Runs the work on the router's loop and returns once it has run.
  using RunThere = std::function<void(const std::function<void()>&)>;

  RouterControl(sfu::Router& router, RunThere run_there) : router_(router), run_there_(std::move(run_there)) {}

  sfu::SessionId admit(const std::string& call_id, sfu::UserId user) override {
    return there([&] { return router_.admit(call_id, user); });
  }
  sfu::AnswerResult on_offer(sfu::SessionId session, std::string_view sdp) override {
    return there([&] { return router_.on_offer(session, sdp); });
  }
  std::error_code on_answer(sfu::SessionId session, std::string_view sdp) override {
    return there([&] { return router_.on_answer(session, sdp); });
  }
  std::error_code on_remote_candidate(sfu::SessionId session, const sfu::IceCandidateInit& candidate) override {
    return there([&] { return router_.on_remote_candidate(session, candidate); });
  }
  void leave(sfu::SessionId session) override {
    there([&] { router_.leave(session); });
  }
  void set_server_muted(sfu::SessionId session, bool muted) override {
    there([&] { router_.set_server_muted(session, muted); });
  }

 private:
  template <class F>
  std::invoke_result_t<F&> there(F work) {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
      run_there_(work);
    } else {
      Result result{};
      run_there_([&] { result = work(); });
      return result;
    }
  }

  sfu::Router& router_;
  RunThere run_there_;
};

}  // namespace kavro::voice
