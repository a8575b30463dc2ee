#include "chat/common/rest_reply.h"

#include "chat/common/request_binding.h"

namespace kavro::chat {

net::HttpResponse answer_rest(realtime::Namespace& chat, RestReply reply) {
  deliver(chat, std::move(reply.pushes));
  auto response = net::make_json(reply.status, reply.body);
  if (reply.retry_after_ms) response.set_header("Retry-After", std::to_string((*reply.retry_after_ms + 999) / 1000));
  return response;
}

}  // namespace kavro::chat
