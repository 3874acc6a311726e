#include "server/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unordered_set>

#include "server/file_source.hpp"
#include "server/http_connection.hpp"

namespace tollamo::server {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

class HttpServerImpl final : public HttpServer,
                             public std::enable_shared_from_this<HttpServerImpl> {
 public:
  HttpServerImpl(asio::ip::tcp::acceptor acceptor, std::shared_ptr<const ServeState> state,
                 const HttpLimits& limits)
      : strand_(asio::make_strand(acceptor.get_executor())),
        acceptor_(std::move(acceptor)),
        state_(std::move(state)),
        limits_(limits),
        retry_timer_(strand_),
        finished_signal_(strand_, asio::steady_timer::time_point::max()) {}

  void begin() { asio::co_spawn(strand_, accept_loop(shared_from_this()), asio::detached); }

  asio::awaitable<void> close_listener() override {
    co_await asio::co_spawn(strand_, stop_accepting(shared_from_this()), asio::use_awaitable);
  }

  asio::awaitable<void> wait_finished() override {
    co_await asio::co_spawn(strand_, await_finished(shared_from_this()), asio::use_awaitable);
  }

 private:
  // Everything below runs on strand_; each coroutine's frame holds the server alive.

  asio::awaitable<void> accept_loop(std::shared_ptr<HttpServerImpl> self) {
    while (!stopping_) {
      // Each connection gets its own strand on the shared, multi-threaded context.
      auto [ec, socket] =
          co_await acceptor_.async_accept(asio::make_strand(acceptor_.get_executor()), kNoThrow);
      if (stopping_) {
        break;
      }
      if (ec) {
        // Out of descriptors or memory, or an aborted handshake: the listener is still fine,
        // so wait a moment (the shortage may pass) and accept again; never end the service.
        retry_timer_.expires_after(limits_.accept_retry_delay);
        co_await retry_timer_.async_wait(kNoThrow);
        continue;
      }
      auto connection = std::make_shared<HttpConnection>(asio::ip::tcp::socket(std::move(socket)),
                                                         state_, limits_);
      connections_.insert(connection);
      asio::co_spawn(connection_executor(*connection), connection->run(),
                     [self, connection](std::exception_ptr) {
                       asio::post(self->strand_, [self, connection] {
                         self->connections_.erase(connection);
                         self->check_finished();
                       });
                     });
    }
    accepting_ = false;
    check_finished();
  }

  static asio::any_io_executor connection_executor(HttpConnection& connection) {
    return connection.executor();
  }

  asio::awaitable<void> stop_accepting(std::shared_ptr<HttpServerImpl> /*self*/) {
    if (stopping_) {
      co_return;
    }
    stopping_ = true;
    error_code ec;
    // Closed here, before the caller resumes, so the port can be bound again at once.
    acceptor_.close(ec);
    retry_timer_.cancel();
    for (const auto& connection : connections_) {
      connection->shutdown();
    }
    check_finished();
  }

  asio::awaitable<void> await_finished(std::shared_ptr<HttpServerImpl> /*self*/) {
    if (!finished_) {
      co_await finished_signal_.async_wait(kNoThrow);
    }
  }

  void check_finished() {
    if (stopping_ && !accepting_ && connections_.empty() && !finished_) {
      finished_ = true;
      finished_signal_.cancel();  // wakes every waiter
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<const ServeState> state_;
  HttpLimits limits_;
  asio::steady_timer retry_timer_;
  asio::steady_timer finished_signal_;  // never expires; cancelled once everything has closed
  std::unordered_set<std::shared_ptr<HttpConnection>> connections_;
  bool stopping_ = false;
  bool accepting_ = true;
  bool finished_ = false;
};

}  // namespace

std::shared_ptr<HttpServer> HttpServer::start(asio::ip::tcp::acceptor acceptor,
                                              std::shared_ptr<const ServeState> state) {
  return start(std::move(acceptor), std::move(state), HttpLimits{});
}

std::shared_ptr<HttpServer> HttpServer::start(asio::ip::tcp::acceptor acceptor,
                                              std::shared_ptr<const ServeState> state,
                                              const HttpLimits& limits) {
  ignore_broken_pipe_signal();
  auto server = std::make_shared<HttpServerImpl>(std::move(acceptor), std::move(state), limits);
  server->begin();
  return server;
}

}  // namespace tollamo::server
