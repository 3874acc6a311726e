// src/http, the transport: listening sockets, connections, the request parser and its limits,
// the descriptor budget, the event loops, and putting answers on the wire (heads, bodies, files
// sent without copying). It asks the site (src/site) for each answer through handle_request and
// sends what comes back; of folders it knows only the ServeState it is handed and the open
// FileSource it sends from. It knows nothing of paths inside a folder, listings, media types,
// the configuration or the manager.
//
// HttpServer is the HTTP/1.1 service of one running server: it accepts on a listening socket
// and answers every request on an event loop of its own, until a graceful shutdown.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/descriptor_budget.hpp"
#include "site/serve_state.hpp"
#include "http/service_loop.hpp"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace tollamo::http {

class DecodingRoom;

// What one client may cost the service before it is answered with an error or disconnected.
struct HttpLimits {
  // Request line plus header fields; more is answered with 431 and the connection closed.
  std::uint32_t max_header_bytes = 16 * 1024;
  // A request body is read and thrown away up to this size; beyond it, the answer is sent
  // and the connection closed instead of reading on.
  std::uint64_t max_drained_body = 8 * 1024 * 1024;
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::milliseconds idle_timeout{60'000};
  // From the first byte of a request to its end (header and any body); slow senders are cut.
  std::chrono::milliseconds request_timeout{20'000};
  // A response that makes no progress for this long (the client stopped reading) is dropped.
  std::chrono::milliseconds send_timeout{60'000};
  // Pause before accepting again after a failed accept (e.g. out of file descriptors).
  std::chrono::milliseconds accept_retry_delay{100};
  // Open connections of this server. At this number, or when the descriptor budget is spent,
  // the connection that has waited longest for its next request is closed to make room; with
  // none waiting, the newcomer is answered 503 and closed.
  std::uint32_t max_connections = 512;
  // Short of room, a connection still receiving a request that began this long ago is closed
  // too (after any waiting one): a browser sends a request at once, a slow-sending attacker
  // would otherwise keep every place taken.
  std::chrono::milliseconds slow_request_after{1000};
  // Last in line: an answer none of whose bytes the client has taken for this long (a download
  // left unread holds its place only while there is room).
  std::chrono::milliseconds stalled_send_after{2000};
  // Short of descriptors while holding less than its equal part of them, how long a newcomer
  // waits for another server to give some up before it is answered 503.
  std::chrono::milliseconds room_wait{1000};
  // Live reload sockets of this server (each a page left open); past this, a new one gets 503.
  std::uint32_t max_live_sockets = 64;
  // The descriptors every server of the process draws from; null: DescriptorBudget::process().
  DescriptorBudget* budget = nullptr;
  // The memory every decoder of the process draws from (precompressed files decoded on the
  // fly); null: DecodingRoom::process(). An answer that finds no room waits for it this long,
  // in turn, then gets 503.
  DecodingRoom* decoding_room = nullptr;
  std::chrono::milliseconds decoding_wait{10'000};
};

// Told the address of a client from another machine (not loopback) once its connection's first
// request head has come, once per address among the last few distinct ones; of its requests
// only the short name of its device (device_name, empty when none). On the server's connections
// thread; it must return at once and not throw.
using RemotePeerHook =
    std::function<void(const boost::asio::ip::address& peer, std::string_view device)>;

// HTTPS beside plain HTTP on the same port: the TLS context for a connection that reached the
// local address `local` and opened with a TLS record (its first byte 0x16); null refuses it.
// Called on the connections' loop; it must not throw. Empty: HTTPS is off, and every connection
// is plain HTTP as it arrives.
using TlsContextSource =
    std::function<std::shared_ptr<ssl_ctx_st>(const boost::asio::ip::address& local)>;

class HttpServer {
 public:
  virtual ~HttpServer() = default;

  // Starts serving on `acceptor`, which is bound and listening and was opened on the
  // listener's loop of `loop`: the server's own event loops and threads, which the server then
  // owns. Never blocks the caller.
  static std::shared_ptr<HttpServer> start(std::unique_ptr<ServiceLoop> loop,
                                           boost::asio::ip::tcp::acceptor acceptor,
                                           std::shared_ptr<const site::ServeState> state,
                                           const HttpLimits& limits = {},
                                           RemotePeerHook on_remote_peer = {},
                                           TlsContextSource tls = {});

  // Graceful shutdown, callable from any thread, more than once. Completes once the listening
  // socket is closed, on the listener's own loop, which never waits for the file system: at
  // once, even while a hung file system holds the connections' loop. Its port is then free for
  // a new listener. Requests in flight then finish, idle keep-alive connections are closed.
  virtual boost::asio::awaitable<void> close_listener() = 0;

  // Live reload: tells every live page of this server that its folder changed. `counter` is the
  // server's change counter after the change; `paths` are relative to the folder. Any thread.
  virtual void publish_live_change(std::uint64_t counter, std::vector<std::string> paths) = 0;

  // Completes when every connection has closed after a shutdown.
  virtual boost::asio::awaitable<void> wait_finished() = 0;
};

}  // namespace tollamo::http
