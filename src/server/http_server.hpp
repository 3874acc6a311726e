// The HTTP/1.1 service of one running server: accepts on a listening socket and answers
// every request from the folder of its ServeState, until a graceful shutdown.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "server/serve_state.hpp"

namespace tollamo::server {

class HttpServer {
 public:
  virtual ~HttpServer() = default;

  // Starts serving on `acceptor`, which is bound and listening; runs on the acceptor's
  // executor (a multi-threaded io_context) and never blocks the caller.
  static std::shared_ptr<HttpServer> start(boost::asio::ip::tcp::acceptor acceptor,
                                           std::shared_ptr<const ServeState> state);

  // Graceful shutdown, callable from any thread, more than once. Completes as soon as the
  // listening socket is closed (so the port is free again); requests in flight then finish,
  // idle keep-alive connections are closed.
  virtual boost::asio::awaitable<void> close_listener() = 0;

  // Completes when every connection has closed after a shutdown.
  virtual boost::asio::awaitable<void> wait_finished() = 0;
};

}  // namespace tollamo::server
