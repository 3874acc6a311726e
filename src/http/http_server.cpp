#include "http/http_server.hpp"

#include <deque>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <exception>
#include <unordered_set>

#include "http/file_send.hpp"
#include "http/http_connection.hpp"
#include "http/service_loop.hpp"

namespace tollamo::http {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// How often the time limits are checked: a quarter of the shortest one, between 10 ms and a
// second, so no limit is overrun by more than a quarter of itself (or a second).
std::chrono::milliseconds sweep_period(const HttpLimits& limits) {
  const auto shortest =
      std::min({limits.idle_timeout, limits.request_timeout, limits.send_timeout});
  return std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
}

// The service on its two loops. The listener's loop holds the listening socket: it accepts,
// and closes the socket on a stop; nothing there waits for the file system. The connections'
// loop admits each accepted socket and runs the table of connections and their time limits.
// Members are used on one of the two threads, as marked, except where an atomic says otherwise.
class Service : public std::enable_shared_from_this<Service> {
 public:
  Service(tcp::acceptor acceptor, asio::io_context& connections,
          std::shared_ptr<ServiceShared> shared)
      : contexts_(shared->contexts),
        acceptor_(std::move(acceptor)),
        connections_context_(connections),
        retry_timer_(acceptor_.get_executor()),
        closed_signal_(acceptor_.get_executor(), asio::steady_timer::time_point::max()),
        shared_(std::move(shared)),
        sweep_timer_(connections.get_executor()),
        room_signal_(connections.get_executor()),
        finished_signal_(connections.get_executor(), asio::steady_timer::time_point::max()),
        sweep_period_(sweep_period(shared_->limits)) {}

  std::atomic<bool> stop_requested{false};  // set by any thread, before the stop is posted
  std::atomic<bool> finished{false};        // read by any thread
  RemotePeerHook on_remote_peer;  // set before begin(), then read on the connections' loop

  ~Service() { shared_->budget.on_wake(nullptr); }

  // On the connections' loop.
  void begin() {
    // The connections of this service run while it lives, so they never call this late.
    shared_->take = [this](std::uint64_t count) { return take_units(count); };
    shared_->arrived = [this](const tcp::socket& socket, std::string_view device) {
      tell_remote_peer(socket, device);
    };
    shared_->budget.on_wake([weak = weak_from_this(), ex = executor()](bool give_up) {
      asio::post(ex, [weak, give_up] {
        if (const auto self = weak.lock()) {
          self->woken(give_up);
        }
      });
    });
    asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), asio::detached);
  }

  // On the listener's loop: the port is free once the socket is closed here. A pending accept
  // is cancelled first and the socket closed once it has ended, so no system is left with an
  // accept on a closed handle (one that a new listener may already have been given).
  void close_listener() {
    closing_ = true;
    error_code ignored;
    retry_timer_.cancel();
    if (accept_pending_) {
      acceptor_.cancel(ignored);  // the accept loop closes it as the accept ends
    } else {
      listener_closed();
    }
  }

  // On the listener's loop: completes once the listening socket is closed.
  asio::awaitable<void> await_listener_closed(std::shared_ptr<Service> /*self*/) {
    if (!closed_) {
      co_await closed_signal_.async_wait(kNoThrow);
    }
  }

  // On the connections' loop.
  void stop() {
    if (stopping_) {
      return;
    }
    stopping_ = true;
    room_signal_.cancel();
    for (const auto& connection : connections_) {
      connection->shutdown();
    }
    check_finished();
  }

  // On the connections' loop: one message for every live reload socket of this server.
  void publish_live(const std::string& message) {
    const auto shared_message = std::make_shared<const std::string>(message);
    for (const auto& live : shared_->live) {
      live->send(shared_message);
    }
  }

  // On the connections' loop.
  asio::awaitable<void> await_finished(std::shared_ptr<Service> /*self*/) {
    if (!finished) {
      co_await finished_signal_.async_wait(kNoThrow);
    }
  }

 private:
  asio::any_io_executor executor() { return connections_context_.get_executor(); }

  // On the listener's loop.
  void listener_closed() {
    if (closed_) {
      return;
    }
    error_code ignored;
    acceptor_.close(ignored);
    closed_ = true;
    closed_signal_.cancel();  // wakes every waiter
  }

  // On the listener's loop; each coroutine's frame holds the service alive. Every accepted
  // socket joins the connections' loop, which admits it before the next accept: a server that
  // is short of room lets newcomers wait in the system's queue, not in memory.
  asio::awaitable<void> accept_loop(std::shared_ptr<Service> self) {
    while (!closing_) {
      accept_pending_ = true;
      auto [ec, socket] = co_await acceptor_.async_accept(connections_context_, kNoThrow);
      accept_pending_ = false;
      if (closing_) {
        break;
      }
      if (ec) {
        // Out of descriptors or memory, or an aborted handshake: the listener is still fine,
        // so wait a moment (the shortage may pass) and accept again; never end the service.
        retry_timer_.expires_after(shared_->limits.accept_retry_delay);
        co_await retry_timer_.async_wait(kNoThrow);
        continue;
      }
      try {
        co_await asio::co_spawn(executor(), admit(self, std::move(socket)), asio::use_awaitable);
      } catch (const std::exception&) {
        // Out of memory for one newcomer: it is dropped, and the listener goes on.
      }
    }
    listener_closed();
    asio::post(executor(), [self] {
      self->accepting_ = false;
      self->check_finished();
    });
  }

  // On the connections' loop, after a connection's first request head. A client from another
  // machine is told once while it stays among the last few distinct ones, so a phone that
  // reloads does not flood the hook.
  void tell_remote_peer(const tcp::socket& socket, std::string_view device) {
    if (!on_remote_peer) {
      return;
    }
    error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) {
      return;  // the peer already gone (no endpoint)
    }
    asio::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    if (address.is_loopback()) {
      return;
    }
    const auto seen = std::find(recent_peers_.begin(), recent_peers_.end(), address);
    if (seen != recent_peers_.end()) {
      recent_peers_.erase(seen);
      recent_peers_.push_back(address);
      return;
    }
    recent_peers_.push_back(address);
    if (recent_peers_.size() > kRecentPeers) {
      recent_peers_.pop_front();
    }
    try {
      on_remote_peer(address, device);
    } catch (...) {
      // A hook must not throw; if it does, serving goes on.
    }
  }

  // A place for a newcomer within this server's limits, closing at most one of its own
  // connections for it.
  BudgetLease take_place() {
    BudgetLease lease;
    for (int attempt = 0; attempt < 2 && !lease.held(); ++attempt) {
      if (shared_->open_connections < shared_->limits.max_connections) {
        lease = BudgetLease(shared_->budget, HttpConnection::kDescriptors);
      }
      if (!lease.held() && (attempt > 0 || !make_room())) {
        break;
      }
    }
    return lease;
  }

  // Units for a file about to be sent: free ones, else ones that servers past their part owe
  // this one, else the place of one of its own connections.
  BudgetLease take_units(std::uint64_t count) {
    BudgetLease lease(shared_->budget, count);
    if (!lease.held()) {
      lease = BudgetLease::owed(shared_->budget, count);
    }
    if (!lease.held() && make_room()) {
      lease = BudgetLease(shared_->budget, count);
    }
    return lease;
  }

  // Another server was asked to give up room for this one, or room may have come free.
  void woken(bool give_up) {
    if (give_up) {
      if (shared_->budget.excess() > 0) {
        make_room();
      }
    } else if (waiting_for_room_) {
      room_signal_.cancel();
    }
  }

  // On the connections' loop. Short of descriptors that other servers hold beyond their part,
  // the newcomer waits (and the accept with it) until they have given some up.
  asio::awaitable<void> admit(std::shared_ptr<Service> /*self*/, tcp::socket socket) {
    const bool has_place = shared_->open_connections < shared_->limits.max_connections;
    BudgetLease lease;
    if (has_place) {
      lease = BudgetLease(shared_->budget, HttpConnection::kDescriptors);
    }
    if (!lease.held() && has_place) {
      const auto until = asio::steady_timer::clock_type::now() + shared_->limits.room_wait;
      while (!lease.held() && !stopping_ && !stop_requested &&
             shared_->budget.ask_for_room(HttpConnection::kDescriptors)) {
        room_signal_.expires_at(until);
        waiting_for_room_ = true;
        co_await room_signal_.async_wait(kNoThrow);
        waiting_for_room_ = false;
        lease = BudgetLease(shared_->budget, HttpConnection::kDescriptors);
        if (asio::steady_timer::clock_type::now() >= until) {
          break;
        }
      }
      shared_->budget.stop_waiting();
    }
    if (!lease.held()) {
      lease = take_place();  // owed nothing by the others: one of its own makes room
    }
    if (!lease.held() || stopping_ || stop_requested) {
      refuse(std::move(socket));
      co_return;
    }
    auto connection =
        std::make_shared<HttpConnection>(std::move(socket), shared_, std::move(lease));
    connections_.insert(connection);
    asio::co_spawn(executor(), connection->run(),
                   [self = shared_from_this(), connection](std::exception_ptr) {
                     self->connections_.erase(connection);
                     self->check_finished();
                   });
    if (!sweeping_) {
      sweeping_ = true;
      asio::co_spawn(executor(), sweep(shared_from_this()), asio::detached);
    }
  }

  // Closes, in this order of preference: the connection that has waited longest for its next
  // request (it loses nothing but a reconnect); the one that has been sending its request
  // longest, once that is longer than a browser ever takes; the answer whose client has taken
  // nothing for longest, once that is past its own bound.
  bool make_room() {
    using Clock = HttpConnection::Clock;
    // The connection with the earliest time seen so far.
    struct Earliest {
      HttpConnection* connection = nullptr;
      Clock::time_point at;
      void offer(HttpConnection* c, Clock::time_point t) {
        if (connection == nullptr || t < at) {
          connection = c;
          at = t;
        }
      }
    };
    Earliest waiting, slow, stalled;
    for (const auto& c : connections_) {
      switch (c->phase()) {
        case HttpConnection::Phase::waiting:
          waiting.offer(c.get(), c->phase_at());
          break;
        case HttpConnection::Phase::reading:
          slow.offer(c.get(), c->phase_at());
          break;
        case HttpConnection::Phase::sending:
          stalled.offer(c.get(), c->phase_at());
          break;
        case HttpConnection::Phase::live:  // a page's live reload socket is kept
        case HttpConnection::Phase::none:
          break;
      }
    }
    const Clock::time_point now = Clock::now();
    const HttpLimits& limits = shared_->limits;
    HttpConnection* victim = waiting.connection;
    if (victim == nullptr && slow.connection && now - slow.at >= limits.slow_request_after) {
      victim = slow.connection;
    }
    if (victim == nullptr && stalled.connection && now - stalled.at >= limits.stalled_send_after) {
      victim = stalled.connection;
    }
    if (victim == nullptr) {
      return false;
    }
    victim->close();
    return true;
  }

  // Tells a client past the limits that the server is busy, without waiting for it.
  void refuse(tcp::socket socket) {
    HeadOptions options;
    options.kind = HeadKind::unavailable;
    write_head(refusal_text_, options, current_http_date());
    error_code ec;
    socket.non_blocking(true, ec);
    socket.send(asio::buffer(refusal_text_), 0, ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
  }

  // One timer for every connection's time limit: the request path only stores a deadline.
  asio::awaitable<void> sweep(std::shared_ptr<Service> /*self*/) {
    while (!connections_.empty() && !finished) {
      sweep_timer_.expires_after(sweep_period_);
      co_await sweep_timer_.async_wait(kNoThrow);
      const auto now = HttpConnection::Clock::now();
      for (const auto& connection : connections_) {
        if (now >= connection->deadline()) {
          connection->close();
        }
      }
    }
    sweeping_ = false;
  }

  void check_finished() {
    if (stopping_ && !accepting_ && connections_.empty() && !finished) {
      finished = true;
      sweep_timer_.cancel();
      finished_signal_.cancel();  // wakes every waiter
    }
  }

  // The listener's loop:
  // First, so it goes last: the last holder of a service may drop it on any thread after the
  // reaper has joined the loops, and its sockets and timers need their contexts then.
  std::shared_ptr<void> contexts_;
  tcp::acceptor acceptor_;
  asio::io_context& connections_context_;  // (any thread)
  asio::steady_timer retry_timer_;
  asio::steady_timer closed_signal_;  // never expires; cancelled once the socket is closed
  bool accept_pending_ = false;
  bool closing_ = false;
  bool closed_ = false;
  // The connections' loop:
  std::shared_ptr<ServiceShared> shared_;
  asio::steady_timer sweep_timer_;
  asio::steady_timer room_signal_;  // cancelled when room may have come free
  asio::steady_timer finished_signal_;  // never expires; cancelled once everything has closed
  const std::chrono::milliseconds sweep_period_;
  std::unordered_set<std::shared_ptr<HttpConnection>> connections_;
  static constexpr std::size_t kRecentPeers = 8;
  std::deque<asio::ip::address> recent_peers_;
  std::string refusal_text_;
  bool stopping_ = false;
  bool accepting_ = true;
  bool sweeping_ = false;
  bool waiting_for_room_ = false;
};

// The handle the caller holds, on any thread; owns the loops.
class ServerHandle final : public HttpServer, public std::enable_shared_from_this<ServerHandle> {
 public:
  ServerHandle(std::unique_ptr<ServiceLoop> loop, std::shared_ptr<Service> service)
      : loop_(std::move(loop)), service_(std::move(service)) {}

  ~ServerHandle() override {
    request_stop();
    // The service's last reference goes on its own loop, never beside it on this thread.
    asio::post(loop_->connections_executor(), [service = std::move(service_)] {});
    loop_->release();  // the reaper joins the loops' threads once they end
  }

  asio::awaitable<void> close_listener() override {
    auto self = shared_from_this();  // keeps the loops running meanwhile
    request_stop();
    co_await asio::co_spawn(loop_->executor(), service_->await_listener_closed(service_),
                            asio::use_awaitable);
  }

  void publish_live_change(std::uint64_t counter, std::vector<std::string> paths) override {
    asio::post(loop_->connections_executor(),
               [service = service_, message = live_change_message(counter, paths)] {
                 service->publish_live(message);
               });
  }

  asio::awaitable<void> wait_finished() override {
    auto self = shared_from_this();
    if (!service_->finished) {
      co_await asio::co_spawn(loop_->connections_executor(), service_->await_finished(service_),
                              asio::use_awaitable);
    }
  }

 private:
  // Each loop is told on its own thread: the listener closes its socket, the connections end.
  void request_stop() {
    if (service_->stop_requested.exchange(true)) {
      return;
    }
    asio::post(loop_->executor(), [service = service_] { service->close_listener(); });
    asio::post(loop_->connections_executor(), [service = service_] { service->stop(); });
  }

  std::unique_ptr<ServiceLoop> loop_;
  std::shared_ptr<Service> service_;
};

}  // namespace

std::shared_ptr<HttpServer> HttpServer::start(std::unique_ptr<ServiceLoop> loop,
                                              tcp::acceptor acceptor,
                                              std::shared_ptr<const site::ServeState> state,
                                              const HttpLimits& limits,
                                              RemotePeerHook on_remote_peer,
                                              TlsContextSource tls) {
  ignore_broken_pipe_signal();
  DescriptorBudget& budget = limits.budget ? *limits.budget : DescriptorBudget::process();
  auto shared = std::make_shared<ServiceShared>(std::move(state), limits, budget,
                                                loop->connections_executor(),
                                                loop->keep_contexts());
  shared->tls = std::move(tls);
  auto service =
      std::make_shared<Service>(std::move(acceptor), loop->connections_context(), std::move(shared));
  service->on_remote_peer = std::move(on_remote_peer);
  asio::post(loop->connections_executor(), [service] { service->begin(); });
  return std::make_shared<ServerHandle>(std::move(loop), std::move(service));
}

}  // namespace tollamo::http
