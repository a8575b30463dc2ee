#include "service/rest_reply.h"

#include "service/request_binding.h"

namespace kavro::chat {

net::HttpResponse answer_rest(realtime::Namespace& chat, RestReply reply) {
  deliver(chat, std::move(reply.pushes));
  auto response = net::make_json(reply.status, reply.body);
  if (reply.retry_after_ms) response.set_retry_after(*reply.retry_after_ms);
  return response;
}

net::HttpResponse answer_failure(int status, const Failure& failure) {
  auto response = net::make_error(status, failure.error);
  if (failure.retry_after_ms) response.set_retry_after(*failure.retry_after_ms);
  return response;
}

}  // namespace kavro::chat
