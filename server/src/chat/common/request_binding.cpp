#include "chat/common/request_binding.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

#include "realtime/guarded.h"

namespace kavro::chat {
namespace {

// An answer that waits on another thread; it is given, and let go, on the loop only.
struct Pending {
  Answer answer;
};

// Hands `outcome` to the loop to be answered there, unless the namespace has gone meanwhile.
void answer_on_loop(net::Scheduler& loop, std::weak_ptr<const void> lifetime, std::shared_ptr<Pending> pending,
                    Outcome outcome) {
  loop.post([lifetime = std::move(lifetime), pending = std::move(pending), outcome = std::move(outcome)]() mutable {
    if (!lifetime.expired()) pending->answer(std::move(outcome));
  });
}

// What a handler off the loop comes to: what it throws is logged, and the client hears of it.
Outcome run_off_loop(const RequestHandler& handle, std::int64_t caller, const nlohmann::json& payload) {
  try {
    return handle(caller, payload);
  } catch (const std::exception& e) {
    std::cerr << "kavro-server: [realtime] a request handler failed: " << e.what() << "\n";
    return fail("Internal error");
  }
}

}  // namespace

OnlineCheck online_in(realtime::Namespace& chat) {
  return [&chat](std::int64_t user_id) { return !chat.sockets_of(user_id).empty(); };
}

void deliver(realtime::Namespace& chat, std::vector<Push> pushes, realtime::SocketId except) {
  for (auto& push : pushes) {
    std::sort(push.users.begin(), push.users.end());
    push.users.erase(std::unique(push.users.begin(), push.users.end()), push.users.end());
    if (push.only_caller) {
      if (except != 0) chat.emit(except, push.event, realtime::Args{push.payload});
      continue;
    }
    for (const auto user : push.users) {
      chat.emit_to_user(user, push.event, realtime::Args{push.payload}, push.except_caller ? except : 0);
    }
  }
}

struct Answer::State {
  State(realtime::Namespace& chat, realtime::SocketId socket, realtime::Ack ack)
      : chat(chat), socket(socket), ack(std::move(ack)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!answered) realtime::run_guarded("unanswered request", [&] { ack.error("Something went wrong. Try again."); });
  }

  realtime::Namespace& chat;
  realtime::SocketId socket;
  realtime::Ack ack;
  bool answered = false;
};

Answer::Answer(realtime::Namespace& chat, realtime::SocketId socket, realtime::Ack ack)
    : state_(std::make_shared<State>(chat, socket, std::move(ack))) {}

void Answer::operator()(Outcome outcome) const {
  if (std::exchange(state_->answered, true)) return;
  if (!outcome) {
    const auto& failure = outcome.failure();
    return state_->ack.error(failure.error, failure.code, failure.retry_after_ms);
  }
  state_->ack(std::move(outcome->answer));
  deliver(state_->chat, std::move(outcome->pushes), state_->socket);
}

void bind_deferred(realtime::Namespace& chat, std::string event, DeferredHandler handle) {
  chat.on(std::move(event),
          [&chat, handle = std::move(handle)](realtime::Socket& socket, const realtime::Args& args, realtime::Ack ack) {
            static const nlohmann::json kNoPayload = nlohmann::json::object();
            handle(socket.session().user_id, args.empty() ? kNoPayload : args.front(),
                   Answer(chat, socket.id(), std::move(ack)));
          });
}

void bind_request(realtime::Namespace& chat, std::string event, RequestHandler handle) {
  bind_deferred(chat, std::move(event),
                [handle = std::move(handle)](std::int64_t caller, const nlohmann::json& payload, Answer answer) {
                  answer(handle(caller, payload));
                });
}

void bind_read_request(realtime::Namespace& chat, store::Database& db, std::string event, RequestHandler handle) {
  bind_deferred(chat, std::move(event),
                [&loop = chat.scheduler(), lifetime = chat.lifetime(), &db, handle = std::move(handle)](
                    std::int64_t caller, const nlohmann::json& payload, Answer answer) {
                  auto pending = std::make_shared<Pending>(Pending{std::move(answer)});
                  db.on_reader([&loop, lifetime, handle, caller, payload, pending]() mutable {
                    answer_on_loop(loop, lifetime, std::move(pending), run_off_loop(handle, caller, payload));
                  });
                });
}

void bind_written_request(realtime::Namespace& chat, store::Database& db, std::string event, RequestHandler handle) {
  bind_deferred(chat, std::move(event),
                [&loop = chat.scheduler(), lifetime = chat.lifetime(), &db, handle = std::move(handle)](
                    std::int64_t caller, const nlohmann::json& payload, Answer answer) {
                  auto pending = std::make_shared<Pending>(Pending{std::move(answer)});
                  db.on_writer([&loop, lifetime, handle, caller, payload,
                                pending]() mutable -> store::Database::Committed {
                    auto outcome = run_off_loop(handle, caller, payload);
                    // A refusal stored nothing: it is answered at once.
                    if (!outcome) {
                      answer_on_loop(loop, lifetime, std::move(pending), std::move(outcome));
                      return {};
                    }
                    return [&loop, lifetime, pending = std::move(pending),
                            outcome = std::move(outcome)](bool kept) mutable {
                      if (!kept) outcome = fail("Something went wrong. Try again.");
                      answer_on_loop(loop, lifetime, std::move(pending), std::move(outcome));
                    };
                  });
                });
}

void answer_when_stored(realtime::Namespace& chat, store::Database& db, Answer answer, Outcome outcome) {
  if (!outcome) return answer(std::move(outcome));
  struct Held {
    Answer answer;
    Outcome outcome;
  };
  auto held = std::make_shared<Held>(Held{std::move(answer), std::move(outcome)});
  // The flush calls back on the store's thread: from there the answer only moves on to the loop,
  // where it is given (or, with the namespace gone, dropped).
  db.when_durable([&loop = chat.scheduler(), lifetime = chat.lifetime(), held](bool) mutable {
    loop.post([lifetime, held = std::move(held)] {
      if (!lifetime.expired()) held->answer(std::move(held->outcome));
    });
  });
}

void bind_stored_request(realtime::Namespace& chat, store::Database& db, std::string event, RequestHandler handle) {
  bind_deferred(
      chat, std::move(event),
      [&chat, &db, handle = std::move(handle)](std::int64_t caller, const nlohmann::json& payload, Answer answer) {
        answer_when_stored(chat, db, std::move(answer), handle(caller, payload));
      });
}

}  // namespace kavro::chat
