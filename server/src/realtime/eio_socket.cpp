#include "realtime/eio_socket.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "realtime/eio_http.h"

namespace kavro::realtime {

EioSocket::EioSocket(std::string sid, const EioOptions& options, base::Scheduler& scheduler)
    : sid_(std::move(sid)), options_(options), scheduler_(scheduler) {}

EioSocket::~EioSocket() = default;

void EioSocket::open(std::shared_ptr<net::WebSocket> ws) {
  const nlohmann::json handshake = {
      {"sid", sid_},
      {"upgrades", ws ? nlohmann::json::array() : nlohmann::json::array({"websocket"})},
      {"pingInterval", options_.ping_interval.count()},
      {"pingTimeout", options_.ping_timeout.count()},
      {"maxPayload", options_.max_payload},
  };
  enqueue(EioFrame::text(EioType::open, handshake.dump()));
  if (ws) {
    transport_ = Transport::websocket;
    ws_ = std::move(ws);
    attach(ws_);
    flush();
  }
  schedule_ping();
}

void EioSocket::attach(const std::shared_ptr<net::WebSocket>& ws) {
  std::weak_ptr<EioSocket> weak = weak_from_this();
  const net::WebSocket* raw = ws.get();
  ws->set_message_limits(max_payload(), max_binary_payload());
  ws->start({
      [weak, raw](std::string text) {
        if (auto self = weak.lock()) self->on_ws_text(raw, std::move(text));
      },
      [weak, raw](std::vector<std::uint8_t> bytes) {
        if (auto self = weak.lock()) self->on_ws_binary(raw, std::move(bytes));
      },
      [weak, raw] {
        if (auto self = weak.lock()) self->on_ws_close(raw);
      },
      [weak, raw](std::span<const std::uint8_t> head, std::uint64_t announced) -> std::optional<std::size_t> {
        if (auto self = weak.lock()) return self->on_ws_binary_head(raw, head, announced);
        return std::nullopt;
      },
  });
}

void EioSocket::set_authenticated() {
  authenticated_ = true;
  apply_message_limits();
}

void EioSocket::apply_message_limits() {
  for (const auto& ws : {ws_, candidate_}) {
    if (ws) ws->set_message_limits(max_payload(), max_binary_payload());
  }
}

std::size_t EioSocket::max_payload() const {
  return authenticated_ ? options_.max_payload : options_.unauthenticated_limit();
}

std::size_t EioSocket::max_binary_payload() const {
  return authenticated_ ? std::max(options_.max_binary_payload, options_.max_payload) : 0;
}

void EioSocket::enqueue(EioFrame frame) {
  queued_bytes_ += frame.bytes->size();
  queue_.push_back(std::move(frame));
}

void EioSocket::send(std::span<const EioFrame> frames) {
  if (state_ != State::open) return;
  // Over an open WebSocket nothing waits here: the frames go straight on (a broadcast's shared
  // bytes are not queued twice).
  if (transport_ == Transport::websocket && ws_ && queue_.empty()) {
    for (const auto& frame : frames) ws_->send(frame.bytes, frame.binary);
    return;
  }
  for (const auto& frame : frames) enqueue(frame);
  if (transport_ == Transport::polling && queued_bytes_ > options_.max_buffered_bytes) return abort("slow client");
  flush();
}

void EioSocket::flush() {
  if (transport_ == Transport::websocket) {
    if (!ws_) return;
    for (auto& frame : queue_) ws_->send(std::move(frame.bytes), frame.binary);
    queue_.clear();
    queued_bytes_ = 0;
    return;
  }
  // Several sends in one turn of the loop go out in one poll answer.
  if (!pending_poll_ || flush_posted_ || queue_.empty()) return;
  flush_posted_ = true;
  scheduler_.post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->flush_posted_ = false;
    if (self->pending_poll_ && !self->queue_.empty() && self->state_ != State::closed) self->answer_poll();
  });
}

void EioSocket::answer_poll() {
  auto respond = std::move(*pending_poll_);
  pending_poll_.reset();
  if (queue_.empty()) enqueue(EioFrame::text(EioType::noop));
  const std::vector<EioFrame> frames(queue_.begin(), queue_.end());
  queue_.clear();
  queued_bytes_ = 0;
  respond(polling_response(encode_eio_payload(frames)));
}

void EioSocket::on_poll(net::HttpResponder respond) {
  if (state_ == State::closed) return respond(eio_error_response(EioHttpError::unknown_sid));
  if (pending_poll_) {
    // Two polls at once: the client is broken or not the one this sid belongs to.
    respond(eio_error_response(EioHttpError::bad_request));
    return abort("overlap from client");
  }
  pending_poll_ = std::move(respond);
  if (state_ == State::closing) {
    answer_poll();
    return finalize(close_reason_);
  }
  if (!queue_.empty() || upgrading_) answer_poll();
}

void EioSocket::on_post(std::string_view body, net::HttpResponder respond) {
  if (state_ == State::closed) return respond(eio_error_response(EioHttpError::unknown_sid));
  if (pending_post_) {
    respond(eio_error_response(EioHttpError::bad_request));
    return abort("data request overlap from client");
  }
  if (body.size() > max_payload()) {
    respond(net::make_error(413, "Payload too large"));
    return abort("payload too large");
  }
  auto packets = parse_eio_payload(body);
  if (!packets) {
    respond(eio_error_response(EioHttpError::bad_request));
    return abort("parse error");
  }
  posted_ = std::move(*packets);
  next_posted_ = 0;
  pending_post_ = std::move(respond);
  handle_next_posted();
}

// One packet now, the rest on later turns, so that one large body never holds the loop.
void EioSocket::handle_next_posted() {
  if (next_posted_ == posted_.size() || state_ != State::open) {
    posted_ = {};
    next_posted_ = 0;
    if (auto respond = std::exchange(pending_post_, std::nullopt)) (*respond)(polling_ok());
    return;
  }
  auto self = shared_from_this();
  auto packet = std::move(posted_[next_posted_++]);
  handle_packet(std::move(packet));
  scheduler_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->handle_next_posted();
  });
}

void EioSocket::handle_packet(EioPacket packet) {
  switch (packet.type) {
    case EioType::pong:
      pong_timer_.cancel();
      schedule_ping();
      return;
    case EioType::message:
      if (auto listener = listener_) {
        if (packet.binary)
          return listener->on_binary(std::vector<std::uint8_t>(packet.data.begin(), packet.data.end()));
        listener->on_text(std::move(packet.data));
      }
      return;
    case EioType::close:
      return on_client_close();
    case EioType::noop:
    case EioType::upgrade:
      return;
    case EioType::open:
    case EioType::ping:
      // Protocol 4 heartbeats go from the server to the client only.
      return abort("parse error");
  }
}

// As the reference server does: a poll that waits is answered with a noop, then the session ends.
void EioSocket::on_client_close() {
  auto self = shared_from_this();
  queue_.clear();
  queued_bytes_ = 0;
  if (pending_poll_) answer_poll();
  drop_candidate();
  finalize("transport close");
}

void EioSocket::on_ws_text(const net::WebSocket* ws, std::string text) {
  if (state_ == State::closed) return;
  auto self = shared_from_this();
  if (ws_ && ws == ws_.get()) {
    // A message, by far the most of what comes: its text goes on in place.
    if (text.size() > 1 && text.front() == '0' + static_cast<int>(EioType::message)) {
      if (auto listener = listener_) listener->on_text(std::move(text.erase(0, 1)));
      return;
    }
    auto packet = parse_eio_packet(text);
    if (!packet) return abort("parse error");
    return handle_packet(std::move(*packet));
  }
  if (candidate_ && ws == candidate_.get()) on_candidate_message(text, false);
}

// Over a WebSocket a binary message is a message packet of bytes as it is.
void EioSocket::on_ws_binary(const net::WebSocket* ws, std::vector<std::uint8_t> bytes) {
  if (state_ == State::closed) return;
  auto self = shared_from_this();
  if (ws_ && ws == ws_.get()) {
    if (auto listener = listener_) listener->on_binary(std::move(bytes));
    return;
  }
  if (candidate_ && ws == candidate_.get()) on_candidate_message({}, true);
}

std::optional<std::size_t> EioSocket::on_ws_binary_head(const net::WebSocket* ws, std::span<const std::uint8_t> head,
                                                        std::uint64_t announced) {
  if (state_ == State::closed || !ws_ || ws != ws_.get()) return std::nullopt;
  auto self = shared_from_this();
  if (auto listener = listener_) return listener->on_binary_head(head, announced);
  return std::nullopt;
}

void EioSocket::on_ws_close(const net::WebSocket* ws) {
  if (ws_ && ws == ws_.get()) return abort("transport close");
  if (candidate_ && ws == candidate_.get()) {
    candidate_.reset();
    upgrading_ = false;
    upgrade_timer_.cancel();
  }
}

bool EioSocket::can_upgrade() const { return state_ == State::open && transport_ == Transport::polling && !candidate_; }

void EioSocket::begin_upgrade(std::shared_ptr<net::WebSocket> ws) {
  if (!can_upgrade()) return ws->close();
  candidate_ = std::move(ws);
  attach(candidate_);
  upgrade_timer_ = scheduler_.start_timer(options_.upgrade_timeout, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drop_candidate();
  });
}

void EioSocket::on_candidate_message(std::string_view data, bool binary) {
  const auto packet = binary ? ParseResult<EioPacket, EioError>(EioError::unknown_type) : parse_eio_packet(data);
  if (packet && packet->type == EioType::ping && packet->data == "probe") {
    candidate_->send(EioFrame::text(EioType::pong, "probe").bytes, false);
    upgrading_ = true;
    if (pending_poll_) answer_poll();
    return;
  }
  if (packet && packet->type == EioType::upgrade) return complete_upgrade();
  drop_candidate();
}

void EioSocket::complete_upgrade() {
  upgrade_timer_.cancel();
  if (pending_poll_) answer_poll();
  transport_ = Transport::websocket;
  ws_ = std::move(candidate_);
  upgrading_ = false;
  flush();
}

void EioSocket::drop_candidate() {
  upgrade_timer_.cancel();
  upgrading_ = false;
  if (auto candidate = std::move(candidate_)) candidate->close();
}

void EioSocket::schedule_ping() {
  ping_timer_ = scheduler_.start_timer(options_.ping_interval, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->on_ping_due();
  });
}

void EioSocket::on_ping_due() {
  if (state_ != State::open) return;
  const EioFrame ping = EioFrame::text(EioType::ping);
  send(std::span(&ping, 1));
  pong_timer_ = scheduler_.start_timer(options_.ping_timeout, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->abort("ping timeout");
  });
}

void EioSocket::close(std::string reason) {
  if (state_ != State::open) return;
  auto self = shared_from_this();
  ping_timer_.cancel();
  pong_timer_.cancel();
  drop_candidate();
  if (transport_ == Transport::websocket) {
    flush();
    return finalize(std::move(reason));
  }
  enqueue(EioFrame::text(EioType::close));
  if (pending_poll_) {
    answer_poll();
    return finalize(std::move(reason));
  }
  // The client learns of the close at its next poll; one that never comes ends it anyway.
  state_ = State::closing;
  close_reason_ = std::move(reason);
  close_timer_ = scheduler_.start_timer(options_.ping_interval, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->finalize(self->close_reason_);
  });
}

void EioSocket::abort(std::string reason) {
  if (state_ == State::closed) return;
  auto self = shared_from_this();
  queue_.clear();
  queued_bytes_ = 0;
  if (pending_poll_) {
    enqueue(EioFrame::text(EioType::close));
    answer_poll();
  }
  drop_candidate();
  finalize(std::move(reason));
}

void EioSocket::finalize(std::string reason) {
  if (state_ == State::closed) return;
  auto self = shared_from_this();
  state_ = State::closed;
  ping_timer_.cancel();
  pong_timer_.cancel();
  upgrade_timer_.cancel();
  close_timer_.cancel();
  queue_.clear();
  queued_bytes_ = 0;
  if (pending_poll_) answer_poll();
  // Its body was read: what is left of it goes with the session.
  posted_ = {};
  next_posted_ = 0;
  if (auto respond = std::exchange(pending_post_, std::nullopt)) (*respond)(polling_ok());
  if (auto ws = std::move(ws_)) ws->close();
  if (auto on_closed = std::move(on_closed_)) on_closed();
  if (auto listener = std::move(listener_)) {
    scheduler_.post([listener, reason = std::move(reason)] { listener->on_close(reason); });
  }
}

}  // namespace kavro::realtime
