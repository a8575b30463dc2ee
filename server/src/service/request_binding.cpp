#include "service/request_binding.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

#include "net/handoff_queue.h"
#include "realtime/guarded.h"

namespace kavro::chat {
namespace {

// An answer that waits on another thread; it is given, and let go, on the loop only.
struct Pending {
  Answer answer;
};

// What a handler off the loop comes to: what it throws is logged, and the client hears of it.
Outcome run_off_loop(const RequestHandler& handle, std::int64_t caller, const nlohmann::json& payload) {
  try {
    return handle(caller, payload);
  } catch (const std::exception& e) {
    std::cerr << "kavro-server: [realtime] a request handler failed: " << e.what() << "\n";
    return fail("Internal error");
  }
}

// Outcomes that come back from another thread, answered on the loop in batches: the sends of one
// group the store flushed together come back in one post, not one each. The namespace may be gone
// by then: what comes back is dropped on the loop.
class LoopAnswers : public std::enable_shared_from_this<LoopAnswers> {
 public:
  explicit LoopAnswers(realtime::Namespace& chat) : loop_(chat.scheduler()), lifetime_(chat.lifetime()) {}

  // Any thread.
  void give(std::shared_ptr<Pending> pending, Outcome outcome) {
    if (queue_.push({std::move(pending), std::move(outcome)})) {
      loop_.post([self = shared_from_this()] { self->answer_all(); });
    }
  }

 private:
  struct Given {
    std::shared_ptr<Pending> pending;
    Outcome outcome;
  };

  void answer_all() {
    queue_.take([this](Given& given) {
      if (!lifetime_.expired()) given.pending->answer(std::move(given.outcome));
    });
  }

  base::Scheduler& loop_;
  std::weak_ptr<const void> lifetime_;
  net::HandoffQueue<Given> queue_;
};

// Requests handled on the store's writer thread. What one turn of the loop brought goes to the
// writer in one job (or a few, so that the first of a crowd does not wait for all of it): each
// request is a write unit of its own, a refusal is answered at once, and the rest once the group
// they are in is flushed.
class WriterHandoff : public std::enable_shared_from_this<WriterHandoff> {
 public:
  WriterHandoff(realtime::Namespace& chat, store::Database& db, RequestHandler handle)
      : loop_(chat.scheduler()), db_(db), handle_(std::move(handle)), answers_(std::make_shared<LoopAnswers>(chat)) {}

  // Loop thread.
  void add(std::int64_t caller, nlohmann::json payload, std::shared_ptr<Pending> pending) {
    turn_.push_back({caller, std::move(payload), std::move(pending)});
    if (turn_.size() == 1) loop_.post([self = shared_from_this()] { self->hand_over(); });
  }

 private:
  static constexpr std::size_t kMaxPerJob = 64;

  struct Request {
    std::int64_t caller;
    nlohmann::json payload;
    std::shared_ptr<Pending> pending;
  };
  struct Accepted {
    std::shared_ptr<Pending> pending;
    Outcome outcome;
  };

  void hand_over() {
    for (std::size_t first = 0; first < turn_.size(); first += kMaxPerJob) {
      const auto end = turn_.begin() + static_cast<std::ptrdiff_t>(std::min(turn_.size(), first + kMaxPerJob));
      std::vector<Request> requests(std::make_move_iterator(turn_.begin() + static_cast<std::ptrdiff_t>(first)),
                                    std::make_move_iterator(end));
      db_.on_writer(
          [self = shared_from_this(), requests = std::move(requests)]() mutable { return self->write(requests); });
    }
    turn_.clear();
  }

  // Writer thread.
  store::Database::Committed write(std::vector<Request>& requests) {
    std::vector<Accepted> accepted;
    for (auto& request : requests) {
      auto outcome = run_off_loop(handle_, request.caller, request.payload);
      // A refusal stored nothing: it is answered at once.
      if (!outcome) {
        answers_->give(std::move(request.pending), std::move(outcome));
      } else {
        accepted.push_back({std::move(request.pending), std::move(outcome)});
      }
    }
    if (accepted.empty()) return {};
    return [answers = answers_, accepted = std::move(accepted)](bool kept) mutable {
      for (auto& [pending, outcome] : accepted) {
        answers->give(std::move(pending), kept ? std::move(outcome) : fail("Something went wrong. Try again."));
      }
    };
  }

  base::Scheduler& loop_;
  store::Database& db_;
  const RequestHandler handle_;
  const std::shared_ptr<LoopAnswers> answers_;
  std::vector<Request> turn_;
};

// The request's payload, the handler's own to take to another thread.
nlohmann::json payload_of(realtime::Args& args) {
  return args.empty() ? nlohmann::json::object() : std::move(args.front());
}

// The arguments of a push: its payload, moved in (a braced list would copy it).
realtime::Args args_of(nlohmann::json payload) {
  realtime::Args args;
  args.push_back(std::move(payload));
  return args;
}

}  // namespace

OnlineCheck online_in(realtime::Namespace& chat) {
  return [&chat](std::int64_t user_id) { return !chat.sockets_of(user_id).empty(); };
}

void deliver(realtime::Namespace& chat, std::vector<Push> pushes, realtime::SocketId except) {
  for (auto& push : pushes) {
    if (push.only_caller) {
      if (except != 0) chat.emit(except, push.event, args_of(std::move(push.payload)));
      continue;
    }
    std::sort(push.users.begin(), push.users.end());
    push.users.erase(std::unique(push.users.begin(), push.users.end()), push.users.end());
    // One encoding for every socket the push reaches.
    chat.emit_to_users(push.users, push.event, args_of(std::move(push.payload)), push.except_caller ? except : 0);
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
  const auto answers = std::make_shared<LoopAnswers>(chat);
  const auto shared = std::make_shared<const RequestHandler>(std::move(handle));
  chat.on(std::move(event),
          [&chat, &db, answers, shared](realtime::Socket& socket, realtime::Args args, realtime::Ack ack) {
            auto pending = std::make_shared<Pending>(Pending{Answer(chat, socket.id(), std::move(ack))});
            db.on_reader([answers, shared, caller = socket.session().user_id, payload = payload_of(args),
                          pending = std::move(pending)]() mutable {
              answers->give(std::move(pending), run_off_loop(*shared, caller, payload));
            });
          });
}

void bind_written_request(realtime::Namespace& chat, store::Database& db, std::string event, RequestHandler handle) {
  const auto writes = std::make_shared<WriterHandoff>(chat, db, std::move(handle));
  chat.on(std::move(event), [&chat, writes](realtime::Socket& socket, realtime::Args args, realtime::Ack ack) {
    writes->add(socket.session().user_id, payload_of(args),
                std::make_shared<Pending>(Pending{Answer(chat, socket.id(), std::move(ack))}));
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
