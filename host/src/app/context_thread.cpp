#include "app/context_thread.h"

#include <pthread.h>

#include <exception>
#include <optional>
#include <string>

namespace kavro {
namespace {

struct ContextJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> result;
  std::string error;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

}  // namespace

AppContext build_on_context_thread(const std::function<AppContext()>& build) {
  ContextJob job{&build, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread;
  const bool created = pthread_attr_setstacksize(&attributes, kContextThreadStack) == 0 &&
                       pthread_create(&thread, &attributes, context_thread_main, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) throw StartupError("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result) throw StartupError("the application context failed during its creation: " + job.error);
  return std::move(*job.result);
}

}  // namespace kavro
