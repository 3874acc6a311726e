// A connection's TLS session as an Asio stream, for the parts of the service that speak through
// a stream rather than the connection's own reads and sends (the live reload socket's WebSocket).
// Each operation runs the session's call and waits on the socket as the session asks.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <memory>

#include "http/tls_wire.hpp"

namespace tollamo::http {

class TlsStream {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  TlsStream(boost::asio::ip::tcp::socket socket, std::unique_ptr<TlsWire> wire)
      : socket_(std::move(socket)), wire_(std::move(wire)) {}

  executor_type get_executor() { return socket_.get_executor(); }
  // The lowest layer, which Beast closes on a time limit.
  boost::asio::ip::tcp::socket& next_layer() { return socket_; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return run_op<Token>(buffers, std::forward<Token>(token), [this](auto buffer, std::size_t& n) {
      return wire_->read(static_cast<char*>(buffer.data()), buffer.size(), n);
    });
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return run_op<Token>(buffers, std::forward<Token>(token), [this](auto buffer, std::size_t& n) {
      return wire_->write(static_cast<const char*>(buffer.data()), buffer.size(), n);
    });
  }

  // The close_notify alert if the socket takes it now, then the socket closes.
  void close() {
    if (socket_.is_open()) {
      wire_->close_notify();
    }
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::socket_base::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  // One call of the session on the first non-empty buffer, repeated after each wait it asks
  // for. The first attempt is posted, so no handler runs inside its initiating call.
  template <typename Token, typename Buffers, typename Call>
  auto run_op(const Buffers& buffers, Token&& token, Call call) {
    namespace asio = boost::asio;
    using Buffer = std::decay_t<decltype(*asio::buffer_sequence_begin(buffers))>;
    Buffer first{};
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      if (Buffer(*it).size() > 0) {
        first = *it;
        break;
      }
    }
    return asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, first, call, started = false](auto& self, boost::system::error_code ec = {}) mutable {
          if (!started) {
            started = true;
            asio::post(socket_.get_executor(), std::move(self));
            return;
          }
          if (ec || !socket_.is_open()) {
            self.complete(ec ? ec : asio::error::operation_aborted, 0);
            return;
          }
          if (first.size() == 0) {
            self.complete({}, 0);
            return;
          }
          std::size_t n = 0;
          switch (call(first, n)) {
            case TlsWire::Io::done:
              self.complete({}, n);
              return;
            case TlsWire::Io::want_read:
              socket_.async_wait(asio::socket_base::wait_read, std::move(self));
              return;
            case TlsWire::Io::want_write:
              socket_.async_wait(asio::socket_base::wait_write, std::move(self));
              return;
            case TlsWire::Io::closed:
              self.complete(asio::error::eof, 0);
              return;
            case TlsWire::Io::failed:
              self.complete(asio::error::connection_reset, 0);
              return;
          }
        },
        token, socket_);
  }

  boost::asio::ip::tcp::socket socket_;
  std::unique_ptr<TlsWire> wire_;
};

// How a WebSocket over the session ends its connection (found by Beast through the argument).
inline void teardown(boost::beast::role_type, TlsStream& stream, boost::system::error_code& ec) {
  stream.close();
  ec = {};
}

template <typename Handler>
void async_teardown(boost::beast::role_type, TlsStream& stream, Handler&& handler) {
  stream.close();
  auto executor = boost::asio::get_associated_executor(handler, stream.get_executor());
  boost::asio::post(executor, [handler = std::forward<Handler>(handler)]() mutable {
    handler(boost::system::error_code());
  });
}

}  // namespace tollamo::http
