#include "server/http_server.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <unordered_set>

#include "server/file_source.hpp"
#include "server/http_connection.hpp"
#include "server/service_loop.hpp"

namespace tollamo::server {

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

// The service on its loop: accepting, the table of connections and their time limits. Every
// member function runs on the loop's thread except where an atomic says otherwise.
class Service : public std::enable_shared_from_this<Service> {
 public:
  Service(tcp::acceptor acceptor, std::shared_ptr<ServiceShared> shared)
      : acceptor_(std::move(acceptor)),
        shared_(std::move(shared)),
        retry_timer_(acceptor_.get_executor()),
        sweep_timer_(acceptor_.get_executor()),
        finished_signal_(acceptor_.get_executor(), asio::steady_timer::time_point::max()),
        sweep_period_(sweep_period(shared_->limits)) {}

  std::atomic<bool> stop_requested{false};  // set by any thread, before stop() is posted
  std::atomic<bool> finished{false};        // read by any thread

  void begin() { asio::co_spawn(executor(), accept_loop(shared_from_this()), asio::detached); }

  void stop() {
    if (stopping_) {
      return;
    }
    stopping_ = true;
    close_acceptor();
    retry_timer_.cancel();
    for (const auto& connection : connections_) {
      connection->shutdown();
    }
    check_finished();
  }

  // From any thread, while the loop may be stuck in a file-system call: the port is free once
  // this returns and a pending accept ends. The socket is closed outright, since no system
  // ends a listen state otherwise (shutdown does on Linux alone).
  void close_acceptor() {
    std::lock_guard lock(acceptor_mutex_);
    error_code ignored;
    acceptor_.close(ignored);
  }

  asio::awaitable<void> await_finished(std::shared_ptr<Service> /*self*/) {
    if (!finished) {
      co_await finished_signal_.async_wait(kNoThrow);
    }
  }

 private:
  asio::any_io_executor executor() { return acceptor_.get_executor(); }

  // An accept started under the lock that close_acceptor takes from other threads.
  template <typename Token>
  auto async_accept(Token&& token) {
    return asio::async_initiate<Token, void(error_code, tcp::socket)>(
        [this](auto handler) {
          std::lock_guard lock(acceptor_mutex_);
          if (!acceptor_.is_open()) {
            asio::post(executor(), [handler = std::move(handler), this]() mutable {
              std::move(handler)(asio::error::operation_aborted, tcp::socket(executor()));
            });
            return;
          }
          acceptor_.async_accept(std::move(handler));
        },
        token);
  }

  // Each coroutine's frame holds the service alive.
  asio::awaitable<void> accept_loop(std::shared_ptr<Service> /*self*/) {
    while (!stopping_) {
      auto [ec, socket] = co_await async_accept(kNoThrow);
      if (stopping_ || stop_requested) {
        break;
      }
      if (ec) {
        // Out of descriptors or memory, or an aborted handshake: the listener is still fine,
        // so wait a moment (the shortage may pass) and accept again; never end the service.
        retry_timer_.expires_after(shared_->limits.accept_retry_delay);
        co_await retry_timer_.async_wait(kNoThrow);
        continue;
      }
      admit(std::move(socket));
    }
    accepting_ = false;
    check_finished();
  }

  void admit(tcp::socket socket) {
    BudgetLease lease;
    // At most one connection is closed to make room for another.
    for (int attempt = 0; attempt < 2 && !lease.held(); ++attempt) {
      if (shared_->open_connections < shared_->limits.max_connections) {
        lease = BudgetLease(shared_->budget, HttpConnection::kDescriptors);
      }
      if (!lease.held() && (attempt > 0 || !make_room())) {
        break;
      }
    }
    if (!lease.held()) {
      refuse(std::move(socket));
      return;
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

  std::mutex acceptor_mutex_;
  tcp::acceptor acceptor_;  // guarded by acceptor_mutex_ except for its executor
  std::shared_ptr<ServiceShared> shared_;
  asio::steady_timer retry_timer_;
  asio::steady_timer sweep_timer_;
  asio::steady_timer finished_signal_;  // never expires; cancelled once everything has closed
  const std::chrono::milliseconds sweep_period_;
  std::unordered_set<std::shared_ptr<HttpConnection>> connections_;
  std::string refusal_text_;
  bool stopping_ = false;
  bool accepting_ = true;
  bool sweeping_ = false;
};

// The handle the caller holds, on any thread; owns the loop.
class ServerHandle final : public HttpServer, public std::enable_shared_from_this<ServerHandle> {
 public:
  ServerHandle(std::unique_ptr<ServiceLoop> loop, std::shared_ptr<Service> service)
      : loop_(std::move(loop)), service_(std::move(service)) {}

  ~ServerHandle() override {
    request_stop();
    const bool finished = service_->finished;
    // The service's last reference goes on its own loop, never beside it on this thread.
    asio::post(loop_->executor(), [service = std::move(service_)] {});
    loop_->release(/*join=*/finished);
  }

  asio::awaitable<void> close_listener() override {
    request_stop();
    co_return;
  }

  asio::awaitable<void> wait_finished() override {
    auto self = shared_from_this();  // keeps the loop running meanwhile
    if (!service_->finished) {
      co_await asio::co_spawn(loop_->executor(), service_->await_finished(service_),
                              asio::use_awaitable);
    }
  }

 private:
  void request_stop() {
    if (service_->stop_requested.exchange(true)) {
      return;
    }
    service_->close_acceptor();
    asio::post(loop_->executor(), [service = service_] { service->stop(); });
  }

  std::unique_ptr<ServiceLoop> loop_;
  std::shared_ptr<Service> service_;
};

}  // namespace

std::shared_ptr<HttpServer> HttpServer::start(std::unique_ptr<ServiceLoop> loop,
                                              tcp::acceptor acceptor,
                                              std::shared_ptr<const ServeState> state,
                                              const HttpLimits& limits) {
  ignore_broken_pipe_signal();
  DescriptorBudget& budget = limits.budget ? *limits.budget : DescriptorBudget::process();
  auto shared = std::make_shared<ServiceShared>(std::move(state), limits, budget, loop->executor());
  auto service = std::make_shared<Service>(std::move(acceptor), std::move(shared));
  asio::post(loop->executor(), [service] { service->begin(); });
  return std::make_shared<ServerHandle>(std::move(loop), std::move(service));
}

}  // namespace tollamo::server
