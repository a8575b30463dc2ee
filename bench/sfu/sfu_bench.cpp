// The forwarding unit under load: N synthetic senders in one call, each a client of our own with
// a UDP socket on loopback, a real ICE check and DTLS handshake with the unit, then one SRTP
// audio stream of 50 packets a second. The unit runs on a thread of its own, as in the service;
// what it costs is that thread's CPU time. Prints, per N: forwarded tracks, forwarded packets
// per second, the unit's share of one core, CPU per forwarded packet, and forwarded packets per
// second per core.

#include <pthread.h>
#include <time.h>

#include <utility>  // before Asio, for its coroutines

#include <boost/asio.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sfu/forwarding_unit.h"
#include "support/fake_browser.h"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using kavro::sfu::Bytes;
using kavro::sfu::ByteView;
using kavro::sfu::SessionId;
using kavro::sfu::UserId;
using kavro::sfu::testing::FakeBrowser;

struct Options {
  std::vector<int> senders{5, 10, 20, 30};
  int seconds = 5;
  int packets_per_second = 50;
  std::size_t payload_bytes = 160;  // 20 ms of Opus at 64 kbit/s
};

// Runs `fn` on `io`'s thread and waits for what it returns.
template <class Fn>
auto on(asio::io_context& io, Fn fn) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  asio::post(io, [&task] { task(); });
  return result.get();
}

double thread_cpu_seconds(pthread_t thread) {
  clockid_t clock{};
  timespec ts{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One synthetic sender and receiver: its socket, its browser side, what it received.
class Client {
 public:
  Client(asio::io_context& io, const udp::endpoint& unit)
      : socket_(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        unit_(unit),
        browser_([this](ByteView datagram) { send(datagram); }, socket_.local_endpoint()) {
    receive();
  }

  FakeBrowser& browser() { return browser_; }
  std::uint64_t received() const { return received_; }

  void send_audio(std::uint16_t sequence, const Bytes& payload) {
    browser_.send_rtp(kavro::sfu::testing::make_rtp(111, sequence, ssrc, payload, "0"));
  }

  std::uint32_t ssrc = 0;

 private:
  void send(ByteView datagram) {
    boost::system::error_code ignored;
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), unit_, 0, ignored);
  }
  void receive() {
    socket_.async_receive_from(asio::buffer(buffer_), from_, [this](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      browser_.receive(ByteView(buffer_.data(), n));
      received_ += browser_.rtp.size();
      browser_.rtp.clear();
      browser_.rtcp.clear();
      receive();
    });
  }

  udp::socket socket_;
  udp::endpoint unit_;
  udp::endpoint from_;
  std::array<std::uint8_t, 2048> buffer_{};
  FakeBrowser browser_;
  std::uint64_t received_ = 0;
};

// The signalling: the unit's offers go to their client, whose answers come back.
class Signalling final : public kavro::sfu::Router::Listener {
 public:
  Signalling(asio::io_context& unit_io, asio::io_context& driver_io) : unit_io_(unit_io), driver_io_(driver_io) {}

  void send_offer(SessionId session, UserId user, const std::string& sdp) override {
    asio::post(driver_io_, [this, session, user, sdp] {
      const std::string answer = clients->at(user - 1)->browser().answer(sdp);
      asio::post(unit_io_, [this, session, answer] { router->on_answer(session, answer); });
    });
  }
  // Every sender's media runs from its handshake; the benchmark counts what it forwards.
  void session_connected(SessionId, UserId) override {}
  void session_closed(SessionId session, UserId, kavro::sfu::CloseReason) override {
    std::cerr << "sfu-bench: the unit closed session " << session << "\n";
  }

  kavro::sfu::Router* router = nullptr;
  std::vector<std::unique_ptr<Client>>* clients = nullptr;

 private:
  asio::io_context& unit_io_;
  asio::io_context& driver_io_;
};

struct Result {
  int senders = 0;
  double forwarded_per_second = 0;
  double expected_per_second = 0;
  double cpu_share = 0;  // of one core
};

Result run(int senders, const Options& options) {
  asio::io_context unit_io;
  asio::io_context driver_io;
  const auto unit_work = asio::make_work_guard(unit_io);
  const auto driver_work = asio::make_work_guard(driver_io);
  Signalling signalling(unit_io, driver_io);
  kavro::sfu::UnitOptions unit_options;
  unit_options.router.announced_addresses = {"127.0.0.1"};
  kavro::sfu::ForwardingUnit unit(unit_io, unit_options, signalling);
  signalling.router = &unit.router();
  const udp::endpoint unit_endpoint(asio::ip::make_address("127.0.0.1"), unit.port());
  std::vector<std::unique_ptr<Client>> clients;  // outlives the threads that use them
  signalling.clients = &clients;
  std::thread unit_thread([&] { unit_io.run(); });
  std::thread driver_thread([&] { driver_io.run(); });
  // However the run ends, both loops stop and their threads are joined.
  struct Joined {
    asio::io_context& unit_io;
    asio::io_context& driver_io;
    std::thread& unit;
    std::thread& driver;
    void now() {
      unit_io.stop();
      driver_io.stop();
      if (unit.joinable()) unit.join();
      if (driver.joinable()) driver.join();
    }
    ~Joined() { now(); }
  } joined{unit_io, driver_io, unit_thread, driver_thread};

  on(driver_io, [&] {
    for (int i = 0; i < senders; ++i) {
      clients.push_back(std::make_unique<Client>(driver_io, unit_endpoint));
      clients.back()->ssrc = 0x1000 + static_cast<std::uint32_t>(i);
    }
    return 0;
  });
  for (int i = 0; i < senders; ++i) {
    const auto user = static_cast<UserId>(i + 1);
    const SessionId session = user;
    if (!on(unit_io, [&] { return unit.router().admit(session, "bench", user); })) {
      throw std::runtime_error("admit refused");
    }
    const std::string offer = on(driver_io, [&] {
      return clients[i]->browser().offer({{"audio", "0", clients[i]->ssrc, 0}});
    });
    // The answer reaches the client before any offer the unit makes it next.
    const auto refused = on(unit_io, [&] {
      auto answer = unit.router().on_offer(session, offer);
      if (!answer.error) {
        asio::post(driver_io, [&clients, i, sdp = std::move(answer.sdp)] {
          clients[i]->browser().take_answer(sdp);
          clients[i]->browser().connect();
        });
      }
      return answer.error;
    });
    if (refused) throw std::runtime_error("offer refused: " + refused.message());
  }
  // Everyone connected, and told of everyone else's track.
  const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!on(driver_io, [&] {
    for (auto& c : clients) {
      if (!c->browser().connected() || c->browser().announced.size() < static_cast<std::size_t>(senders - 1))
        return false;
    }
    return true;
  })) {
    if (std::chrono::steady_clock::now() > ready_by) {
      on(driver_io, [&] {
        for (auto& c : clients) {
          std::cerr << "connected " << c->browser().connected() << " announced " << c->browser().announced.size()
                    << " stun " << c->browser().stun_responses << "\n";
        }
        return 0;
      });
      throw std::runtime_error("the call did not come together");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Every sender's packets on a fixed beat, and an ICE check now and then as browsers do.
  const Bytes payload(options.payload_bytes, 0x5a);
  const auto beat = std::chrono::microseconds(1'000'000 / options.packets_per_second);
  asio::steady_timer ticker(driver_io);
  std::uint16_t sequence = 0;
  std::function<void()> tick = [&] {
    ++sequence;
    for (auto& c : clients) c->send_audio(sequence, payload);
    if (sequence % (options.packets_per_second * 2) == 0) {
      for (auto& c : clients) c->browser().check(false);
    }
    ticker.expires_at(ticker.expiry() + beat);
    ticker.async_wait([&](boost::system::error_code ec) {
      if (!ec) tick();
    });
  };
  on(driver_io, [&] {
    ticker.expires_after(beat);
    ticker.async_wait([&](boost::system::error_code ec) {
      if (!ec) tick();
    });
    return 0;
  });

  const auto received = [&] {
    return on(driver_io, [&] {
      std::uint64_t total = 0;
      for (auto& c : clients) total += c->received();
      return total;
    });
  };
  std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up
  const auto cpu_before = thread_cpu_seconds(unit_thread.native_handle());
  const auto got_before = received();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
  const auto cpu_after = thread_cpu_seconds(unit_thread.native_handle());
  const auto got_after = received();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Nothing runs any more when the clients and the unit go.
  joined.now();
  unit.stop();

  Result r;
  r.senders = senders;
  r.forwarded_per_second = static_cast<double>(got_after - got_before) / elapsed;
  r.expected_per_second = static_cast<double>(senders) * (senders - 1) * options.packets_per_second;
  r.cpu_share = (cpu_after - cpu_before) / elapsed;
  return r;
}

std::vector<int> numbers(std::string_view list) {
  std::vector<int> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    out.push_back(std::stoi(std::string(list.substr(0, comma))));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--senders" && has_value) {
      options.senders = numbers(argv[++i]);
    } else if (arg == "--seconds" && has_value) {
      options.seconds = std::stoi(argv[++i]);
    } else if (arg == "--pps" && has_value) {
      options.packets_per_second = std::stoi(argv[++i]);
    } else {
      std::cout << "usage: kavro-sfu-bench [--senders 5,10,20,30] [--seconds 5] [--pps 50]\n";
      return arg == "--help" ? 0 : 2;
    }
  }
  std::printf("%8s %9s %14s %10s %9s %14s %16s\n", "senders", "tracks", "forwarded/s", "delivered", "unit CPU",
              "CPU/packet", "packets/s/core");
  for (const int senders : options.senders) {
    try {
      const Result r = run(senders, options);
      const double per_packet_us = r.forwarded_per_second > 0 ? r.cpu_share / r.forwarded_per_second * 1e6 : 0;
      const double per_core = r.cpu_share > 0 ? r.forwarded_per_second / r.cpu_share : 0;
      std::printf("%8d %9d %14.0f %9.1f%% %8.1f%% %12.2f us %16.0f\n", senders, senders * (senders - 1),
                  r.forwarded_per_second, 100.0 * r.forwarded_per_second / r.expected_per_second, 100.0 * r.cpu_share,
                  per_packet_us, per_core);
      std::fflush(stdout);
    } catch (const std::exception& e) {
      std::cerr << "sfu-bench: " << senders << " senders: " << e.what() << "\n";
      return 1;
    }
  }
  return 0;
}
