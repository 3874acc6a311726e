// The live reload socket of one page: a WebSocket that tells the page when its server's folder
// has changed. The page presents the change counter it last saw; the server answers with its
// own, then sends each burst of changes as it comes. The page asks "ping" now and then, which
// is answered with the counter, so a socket left open but dead is found by the page.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_parser.hpp"
#include "http/tls_wire.hpp"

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

// The socket of one page, on its connection's loop. A plain connection's socket, or one whose
// client opened TLS (its session then carries the WebSocket).
class LiveSocket {
 public:
  // Takes over the connection's socket. `counter` is the server's change counter.
  static std::shared_ptr<LiveSocket> make(
      boost::asio::ip::tcp::socket socket,
      std::shared_ptr<const std::atomic<std::uint64_t>> counter);
  static std::shared_ptr<LiveSocket> make(
      boost::asio::ip::tcp::socket socket, std::unique_ptr<TlsWire> tls,
      std::shared_ptr<const std::atomic<std::uint64_t>> counter);

  virtual ~LiveSocket() = default;

  // Accepts the handshake of `head`, then serves the page until either side closes, the
  // socket is found dead, or close() is called. On the socket's loop.
  virtual boost::asio::awaitable<void> run(const RequestHead& head) = 0;

  // Queues a message for the page. On the socket's loop.
  virtual void send(std::shared_ptr<const std::string> message) = 0;

  // Ends the socket at once. On the socket's loop; idempotent.
  virtual void close() = 0;
};

}  // namespace tollamo::http
