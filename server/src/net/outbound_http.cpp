#include "net/outbound_http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iostream>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/ascii.h"

namespace kavro::net {
namespace {

using namespace std::string_view_literals;

using base::ascii_lower;
using base::starts_with_nocase;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n\0"sv) != std::string_view::npos; }

// Ranges that are not one public host, for IPv4 (RFC 6890 and its updates).
bool is_public_v4(std::uint32_t a) {
  struct Range {
    std::uint32_t base;
    int bits;
  };
  static constexpr std::array<Range, 16> kSpecial = {{
      {0x00000000, 8},   // "this network"
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // shared address space
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local
      {0xAC100000, 12},  // private
      {0xC0000000, 24},  // protocol assignments
      {0xC0000200, 24},  // documentation
      {0xC0586300, 24},  // 6to4 relay anycast
      {0xC0A80000, 16},  // private
      {0xC6120000, 15},  // benchmarking
      {0xC6336400, 24},  // documentation
      {0xCB007100, 24},  // documentation
      {0xE0000000, 4},   // multicast
      {0xF0000000, 4},   // reserved, and the broadcast address
      {0xFFFFFFFF, 32},
  }};
  return std::none_of(kSpecial.begin(), kSpecial.end(), [a](const Range& r) {
    const std::uint32_t mask = r.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - r.bits);
    return (a & mask) == r.base;
  });
}

std::uint32_t v4_at(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

bool is_public_v6(const std::array<unsigned char, 16>& b) {
  const auto prefix_is = [&b](std::initializer_list<unsigned char> bytes) {
    return std::equal(bytes.begin(), bytes.end(), b.begin());
  };
  const bool first_ten_zero = std::all_of(b.begin(), b.begin() + 10, [](unsigned char c) { return c == 0; });
  // ::ffff:a.b.c.d and the deprecated ::a.b.c.d carry an IPv4 address: judge that one.
  if (first_ten_zero && b[10] == 0xFF && b[11] == 0xFF) return is_public_v4(v4_at(&b[12]));
  if (first_ten_zero && b[10] == 0 && b[11] == 0) return false;                   // ::, ::1 and the compatible forms
  if (prefix_is({0x00, 0x64, 0xFF, 0x9B})) return false;                          // NAT64 translation
  if (prefix_is({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})) return false;  // discard-only
  if (prefix_is({0x20, 0x01, 0x0D, 0xB8})) return false;                          // documentation
  if (prefix_is({0x20, 0x01}) && b[2] < 0x02) return false;  // 2001::/23, IETF protocol assignments
  if (prefix_is({0x20, 0x02})) return false;                 // 6to4: an IPv4 address in disguise
  if ((b[0] & 0xFE) == 0xFC) return false;                   // unique local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;   // link-local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;   // site-local, deprecated
  if (b[0] == 0xFF) return false;                            // multicast
  return true;
}

std::string address_text(const sockaddr* address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size()) != nullptr) return text.data();
  } else if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size()) != nullptr) return text.data();
  }
  return {};
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl did not start");
  });
}

}  // namespace

std::optional<std::string> OutboundResponse::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

bool is_public_address(std::string_view address) {
  const std::string text(address);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return is_public_v4(v4_at(bytes.data()));
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return is_public_v6(bytes);
  return false;
}

bool is_loopback_address(std::string_view address) {
  const std::string text(address);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
    static constexpr std::array<unsigned char, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (bytes == kLoopback) return true;
    const bool mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char c) { return c == 0; }) &&
                        bytes[10] == 0xFF && bytes[11] == 0xFF;
    return mapped && bytes[12] == 127;
  }
  return false;
}

namespace {

// What the caller's side of one exchange holds: its handlers, touched only on the loop, and the
// cancel flag that both threads read.
struct CallState {
  std::atomic<bool> cancelled{false};
  bool ended = false;  // on the loop
  std::function<void(OutboundResult)> done;
  StreamHandlers stream;
};

// Wakes the transfer thread; a handle that outlives the client wakes nothing.
class Waker {
 public:
  explicit Waker(CURLM* multi) : multi_(multi) {}
  void wake() {
    std::lock_guard lock(mutex_);
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }
  void forget() {
    std::lock_guard lock(mutex_);
    multi_ = nullptr;
  }

 private:
  std::mutex mutex_;
  CURLM* multi_;
};

class Call final : public OutboundCall {
 public:
  Call(std::shared_ptr<CallState> state, std::shared_ptr<Waker> waker)
      : state_(std::move(state)), waker_(std::move(waker)) {}
  void cancel() override {
    if (state_->cancelled.exchange(true)) return;
    waker_->wake();
  }

 private:
  std::shared_ptr<CallState> state_;
  std::shared_ptr<Waker> waker_;
};

}  // namespace

// One libcurl multi handle on its own thread. Transfers are handed in through `incoming_`; their
// callbacks are posted to the loop holding a reference to the call's state, and the thread gives
// its own reference away with the last post, so a call's handlers are never destroyed off the loop.
struct OutboundHttp::Engine {
  struct Transfer {
    OutboundRequest request;
    std::shared_ptr<CallState> state;
    bool streaming = false;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::array<char, CURL_ERROR_SIZE> error{};
    bool refused = false;
    bool too_large = false;
    bool idle_too_long = false;
    std::chrono::steady_clock::time_point last_heard = std::chrono::steady_clock::now();
    bool head_sent = false;
    OutboundResponse response;
    Engine* engine = nullptr;

    ~Transfer() {
      if (headers != nullptr) curl_slist_free_all(headers);
      if (easy != nullptr) curl_easy_cleanup(easy);
    }
  };

  base::Scheduler& loop;
  OutboundSettings settings;
  CURLM* multi = nullptr;
  std::shared_ptr<Waker> waker;
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::list<std::unique_ptr<Transfer>> active;
  std::thread thread;

  Engine(base::Scheduler& scheduler, OutboundSettings given) : loop(scheduler), settings(std::move(given)) {
    init_curl_once();
    multi = curl_multi_init();
    if (multi == nullptr) throw std::runtime_error("libcurl could not make a transfer set");
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, 64L);
    waker = std::make_shared<Waker>(multi);
    thread = std::thread([this] { run(); });
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    waker->wake();
    thread.join();
    waker->forget();
    for (auto& transfer : active) curl_multi_remove_handle(multi, transfer->easy);
    active.clear();
    incoming.clear();
    curl_multi_cleanup(multi);
  }

  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex);
      incoming.push_back(std::move(transfer));
    }
    waker->wake();
  }

  // A cancelled call's state goes back to the loop to be let go there.
  void release(std::unique_ptr<Transfer> t) {
    loop.post([state = std::move(t->state)] {});
  }

  // On the loop, unless the call was cancelled meanwhile.
  void post(const std::shared_ptr<CallState>& state, std::function<void(CallState&)> step) {
    loop.post([state, step = std::move(step)] {
      if (state->cancelled.load() || state->ended) return;
      step(*state);
    });
  }

  void post_last(std::shared_ptr<CallState>&& state, std::function<void(CallState&)> step) {
    loop.post([state = std::move(state), step = std::move(step)] {
      if (state->cancelled.load() || state->ended) return;
      state->ended = true;
      step(*state);
    });
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.last_heard = std::chrono::steady_clock::now();
    const std::string_view line(data, size * count);
    if (starts_with_nocase(line, "http/")) {
      t.response.headers.clear();  // a 100 Continue came first: the real head follows
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      t.response.headers.emplace_back(ascii_lower(trim(line.substr(0, colon))),
                                      std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
  }

  void send_head(Transfer& t) {
    if (t.head_sent) return;
    t.head_sent = true;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    if (!t.streaming) return;
    post(t.state, [status = t.response.status, headers = t.response.headers](CallState& s) {
      if (s.stream.on_head) s.stream.on_head(status, headers);
    });
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t.state->cancelled.load()) return 0;
    t.last_heard = std::chrono::steady_clock::now();
    t.engine->send_head(t);
    if (t.streaming) {
      t.engine->post(t.state, [piece = std::string(data, n)](CallState& s) mutable {
        if (s.stream.on_data) s.stream.on_data(std::move(piece));
      });
      return n;
    }
    if (t.response.body.size() + n > t.request.max_response_bytes) {
      t.too_large = true;
      return 0;
    }
    t.response.body.append(data, n);
    return n;
  }

  static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.request.peers == PeerRule::public_only) {
      const std::string text = address_text(&address->addr);
      const bool allowed = is_public_address(text) || (t.engine->settings.allow_loopback && is_loopback_address(text));
      if (!allowed) {
        t.refused = true;
        return CURL_SOCKET_BAD;
      }
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // Called at least once a second while a transfer runs: the place to give up a silent peer.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.state->cancelled.load()) return 1;
    if (t.request.idle_timeout.count() > 0 &&
        std::chrono::steady_clock::now() - t.last_heard > t.request.idle_timeout) {
      t.idle_too_long = true;
      return 1;
    }
    return 0;
  }

  // Builds the easy handle; a request that cannot be made ends at once.
  std::optional<OutboundFailure> prepare(Transfer& t) {
    const auto& r = t.request;
    if (!starts_with_nocase(r.url, "http://") && !starts_with_nocase(r.url, "https://"))
      return OutboundFailure{OutboundFailure::Kind::bad_request, "only http and https addresses are fetched"};
    for (const auto& [name, value] : r.headers)
      if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos)
        return OutboundFailure{OutboundFailure::Kind::bad_request, "a request header is malformed"};
    if (has_line_break(r.method) || r.method.empty())
      return OutboundFailure{OutboundFailure::Kind::bad_request, "the request method is malformed"};

    t.easy = curl_easy_init();
    if (t.easy == nullptr) return OutboundFailure{OutboundFailure::Kind::network, "libcurl could not make a transfer"};
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error.data());
    curl_easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
    if (!t.streaming) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.max_response_bytes));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Engine::on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Engine::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    if (r.peers == PeerRule::public_only) {
      // Every exchange checks its own connection.
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }

    const std::string method = ascii_lower(r.method);
    if (method == "head") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method != "get" || !r.body.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
    if (method != "get" && method != "post" && method != "head")
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());

    // An empty Expect keeps libcurl from waiting for a 100 Continue on larger bodies.
    t.headers = curl_slist_append(t.headers, "Expect:");
    for (const auto& [name, value] : r.headers) {
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.headers = curl_slist_append(t.headers, line.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    return std::nullopt;
  }

  std::optional<OutboundFailure> failure_of(const Transfer& t, CURLcode code) const {
    if (code == CURLE_OK) return std::nullopt;
    if (t.refused) return OutboundFailure{OutboundFailure::Kind::refused_address, "the address is not a public one"};
    if (t.too_large || code == CURLE_FILESIZE_EXCEEDED)
      return OutboundFailure{OutboundFailure::Kind::too_large, "the answer is larger than allowed"};
    if (t.idle_too_long) return OutboundFailure{OutboundFailure::Kind::timed_out, "the peer went silent"};
    if (code == CURLE_OPERATION_TIMEDOUT)
      return OutboundFailure{OutboundFailure::Kind::timed_out, t.error[0] != '\0' ? t.error.data() : "timed out"};
    return OutboundFailure{OutboundFailure::Kind::network,
                           t.error[0] != '\0' ? std::string(t.error.data()) : curl_easy_strerror(code)};
  }

  void finish(std::unique_ptr<Transfer> t, std::optional<OutboundFailure> failure) {
    if (!failure) send_head(*t);  // an answer without a body has its head sent here
    if (t->streaming) {
      post_last(std::move(t->state), [failure = std::move(failure)](CallState& s) {
        if (s.stream.on_end) s.stream.on_end(failure);
      });
      return;
    }
    OutboundResult result{std::move(failure), std::move(t->response)};
    post_last(std::move(t->state), [result = std::move(result)](CallState& s) mutable {
      if (s.done) s.done(std::move(result));
    });
  }

  void add_incoming() {
    std::deque<std::unique_ptr<Transfer>> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(incoming);
    }
    for (auto& t : taken) {
      if (t->state->cancelled.load()) {
        release(std::move(t));
        continue;
      }
      if (auto failure = prepare(*t)) {
        finish(std::move(t), std::move(failure));
        continue;
      }
      if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
        finish(std::move(t), OutboundFailure{OutboundFailure::Kind::network, "libcurl refused the transfer"});
        continue;
      }
      active.push_back(std::move(t));
    }
  }

  void drop_cancelled() {
    for (auto it = active.begin(); it != active.end();) {
      if ((*it)->state->cancelled.load()) {
        curl_multi_remove_handle(multi, (*it)->easy);
        release(std::move(*it));
        it = active.erase(it);
      } else {
        ++it;
      }
    }
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      const auto it = std::find_if(active.begin(), active.end(), [easy](const auto& t) { return t->easy == easy; });
      if (it == active.end()) continue;
      std::unique_ptr<Transfer> t = std::move(*it);
      active.erase(it);
      curl_multi_remove_handle(multi, easy);
      if (t->state->cancelled.load()) {
        release(std::move(t));
        continue;
      }
      auto failure = failure_of(*t, code);
      finish(std::move(t), std::move(failure));
    }
  }

  void run() {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
      }
      add_incoming();
      drop_cancelled();
      int running = 0;
      curl_multi_perform(multi, &running);
      collect_finished();
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

OutboundHttp::OutboundHttp(base::Scheduler& loop, OutboundSettings settings)
    : engine_(std::make_unique<Engine>(loop, std::move(settings))) {}

OutboundHttp::~OutboundHttp() = default;

const OutboundSettings& OutboundHttp::settings() const { return engine_->settings; }

std::shared_ptr<OutboundCall> OutboundHttp::fetch(OutboundRequest request, std::function<void(OutboundResult)> done) {
  auto state = std::make_shared<CallState>();
  state->done = std::move(done);
  auto transfer = std::make_unique<Engine::Transfer>();
  transfer->request = std::move(request);
  transfer->state = state;
  transfer->engine = engine_.get();
  engine_->submit(std::move(transfer));
  return std::make_shared<Call>(std::move(state), engine_->waker);
}

std::shared_ptr<OutboundCall> OutboundHttp::stream(OutboundRequest request, StreamHandlers handlers) {
  auto state = std::make_shared<CallState>();
  state->stream = std::move(handlers);
  auto transfer = std::make_unique<Engine::Transfer>();
  transfer->request = std::move(request);
  transfer->state = state;
  transfer->streaming = true;
  transfer->engine = engine_.get();
  engine_->submit(std::move(transfer));
  return std::make_shared<Call>(std::move(state), engine_->waker);
}

}  // namespace kavro::net
