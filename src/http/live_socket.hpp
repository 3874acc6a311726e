// The live reload socket of one page: a WebSocket that tells the page when its server's folder
// has changed. The page presents the change counter it last saw; the server answers with its
// own, then sends each burst of changes as it comes. The page asks "ping" now and then, which
// is answered with the counter, so a socket left open but dead is found by the page.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_parser.hpp"

namespace tollamo::http {

// Whether a WebSocket request may be accepted: its origin field names exactly the host it was
// sent to ("http://" or "https://", then the host field's value, letter case ignored). Otherwise
// any page on the web could open it through the visitor's browser and read which files the user
// is saving.
bool origin_matches_host(int origin_fields, std::string_view origin, std::string_view host);

// Whether `head` is a WebSocket opening handshake (GET, HTTP/1.1, upgrade and connection
// fields, a key and version); Beast checks the key's form and the version as it accepts.
bool is_websocket_request(const RequestHead& head);

// The messages, compact JSON. Paths are relative to the served folder; bytes that are not UTF-8
// are replaced.
std::string live_hello_message(std::uint64_t counter);
std::string live_change_message(std::uint64_t counter, const std::vector<std::string>& paths);

class LiveSocket : public std::enable_shared_from_this<LiveSocket> {
 public:
  // Takes over the connection's socket. `counter` is the server's change counter.
  LiveSocket(boost::asio::ip::tcp::socket socket,
             std::shared_ptr<const std::atomic<std::uint64_t>> counter);

  // Accepts the handshake of `head`, then serves the page until either side closes, the
  // socket is found dead, or close() is called. On the socket's loop.
  boost::asio::awaitable<void> run(const RequestHead& head);

  // Queues a message for the page. On the socket's loop.
  void send(std::shared_ptr<const std::string> message);

  // Ends the socket at once. On the socket's loop; idempotent.
  void close();

 private:
  boost::asio::awaitable<void> write_queued(std::shared_ptr<LiveSocket> self);

  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  std::shared_ptr<const std::atomic<std::uint64_t>> counter_;
  std::deque<std::shared_ptr<const std::string>> outbox_;
  boost::asio::steady_timer wake_;          // cancelled when a message is queued or on close
  boost::asio::steady_timer writer_done_;   // cancelled when the writer has ended
  bool closed_ = false;
  bool writing_ = false;
};

}  // namespace tollamo::http
