// One client connection: a read / answer / write loop on its server's event loop. Everything
// here runs on that one thread: no strands, no locks.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/descriptor_budget.hpp"
#include "http/file_answer.hpp"
#include "site/file_source.hpp"
#include "http/http_server.hpp"
#include "http/kept_files.hpp"
#include "http/live_socket.hpp"
#include "http/tls_wire.hpp"
#include "http/outgoing.hpp"
#include "site/request_handler.hpp"
#include "http/request_parser.hpp"
#include "http/response_head.hpp"
#include "site/serve_state.hpp"

namespace tollamo::http {

// What the connections of one server share, on the server's loop.
struct ServiceShared {
  ServiceShared(std::shared_ptr<const site::ServeState> s, const HttpLimits& l, DescriptorBudget& b,
                boost::asio::any_io_executor loop, std::shared_ptr<void> keep_contexts)
      : contexts(std::move(keep_contexts)),
        state(std::move(s)),
        limits(l),
        budget(DescriptorBudget::ShareOf{b}),
        kept_files(std::move(loop), budget) {}

  // First, so it goes last: the loops' contexts outlive the timers below.
  std::shared_ptr<void> contexts;
  std::shared_ptr<const site::ServeState> state;
  HttpLimits limits;
  // Told of the client by each connection after its first request's head. Set by the server.
  std::function<void(const boost::asio::ip::tcp::socket&, std::string_view device)> arrived;
  DescriptorBudget budget;  // this server's share of the process's descriptors
  KeptFiles kept_files;
  std::size_t open_connections = 0;  // sockets not yet closed
  // The live reload sockets of this server's pages, each also counted as a connection.
  std::vector<std::shared_ptr<LiveSocket>> live;
  // Takes `count` units for this server, making room for them when none are free; not held
  // when no room can be made. Set by the server.
  std::function<BudgetLease(std::uint64_t count)> take;
  TlsContextSource tls;  // empty: HTTPS off
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  using Clock = std::chrono::steady_clock;

  // Descriptor units a connection holds: its socket. The file it sends takes one more while
  // the answer goes out.
  static constexpr std::uint64_t kDescriptors = 1;

  // `lease` holds kDescriptors units of the shared budget; counted as open until close().
  HttpConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServiceShared> shared,
                 BudgetLease lease);

  // Serves requests until the client leaves, an error, a time limit or a shutdown; then closes.
  boost::asio::awaitable<void> run();

  // Graceful stop: a connection waiting for its next request closes now; one inside a request
  // closes after sending its answer.
  void shutdown();
  // Closes the socket and gives its descriptors back at once; the loop then ends. Idempotent.
  void close();

  enum class Phase {
    none,  // closed, or between an answer and the next request
    // between requests with nothing buffered, or after the last answer: closing loses only a
    // reconnect
    waiting,
    reading,  // receiving a request (head or body): a client that trickles it holds its place
    sending,  // sending an answer
    live,     // a live reload socket: never closed to make room, nor by the request limits
  };
  Phase phase() const { return live_ || socket_.is_open() ? phase_ : Phase::none; }
  // Since when it has waited, since when the request has been arriving, or when bytes of the
  // answer last went out.
  Clock::time_point phase_at() const { return phase_at_; }
  // When the current wait (for a request, its rest, or the client's reading) runs out.
  Clock::time_point deadline() const { return deadline_; }

 private:
  // `linger`: closes after an answer that went out whole, which the client must get to read.
  enum class Outcome { keep_open, close, linger, live };
  enum class Step { done, gone, refused };

  enum class SendState { done, blocked, yielding, failed, needs_room };

  boost::asio::awaitable<Outcome> serve_one();
  // The live reload socket's request: accepted (nothing to send), else the refusal to send.
  std::optional<Outgoing> refuse_live_request();
  boost::asio::awaitable<void> serve_live();
  std::optional<Step> parse_head(RequestParser& parser);
  boost::asio::awaitable<Step> read_rest_of_head(RequestParser& parser);
  boost::asio::awaitable<Step> read_past_body(RequestParser& parser, bool& keep_alive);
  Outgoing with_head(const HeadOptions& options, std::string_view body = {});
  Outgoing prepare_answer(site::Answer& answer, bool keep_open, bool wanted_open);
  Outgoing prepare_file(const site::Answer& answer, HeadOptions options);
  Outgoing prepare_decoded(const site::Answer& answer, HeadOptions options, KeptFile kept,
                           BudgetLease file_lease);  // decoded_answer.cpp
  Outgoing decoded_with_room(const site::Answer& answer, HeadOptions options, KeptFile kept,
                             BudgetLease file_lease, RoomLease room);  // decoded_answer.cpp
  boost::asio::awaitable<void> wait_for_decoding_room(Outgoing& out);  // decoded_answer.cpp
  SendState send_decoded(Outgoing& out);             // decoded_answer.cpp
  bool next_decoded_piece(Outgoing& out);            // decoded_answer.cpp
  SendState send_some(Outgoing& out);
  bool take_rest_into_memory(Outgoing& out);
  boost::asio::awaitable<bool> send_rest(Outgoing& out, SendState state);
  boost::asio::awaitable<bool> send(Outgoing out);
  boost::asio::awaitable<bool> read_more();
  boost::asio::awaitable<void> linger();
  // HTTPS (tls_connection.cpp): the first byte tells TLS from plain HTTP; false when the
  // connection is to close.
  boost::asio::awaitable<bool> begin_wire();
  boost::asio::awaitable<bool> greet();
  boost::asio::awaitable<bool> wait_for_tls(TlsWire::Io io);
  boost::asio::awaitable<std::size_t> read_tls(boost::asio::mutable_buffer into);
  SendState send_tls(Outgoing& out);
  bool stage_tls(Outgoing& out);
  boost::asio::awaitable<void> close_notify();
  void skip_blank_lines();
  void enter(Phase phase, std::chrono::milliseconds limit);
  void before_send_wait();

  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<LiveSocket> live_;  // once the socket has become a live reload socket
  std::unique_ptr<TlsWire> tls_;      // once the client has opened TLS
  bool tls_wants_read_ = false;       // a send waits for the socket to become readable
  bool greeting_ = false;  // before the first byte, or in the TLS handshake: nothing asked yet
  std::shared_ptr<ServiceShared> shared_;
  BudgetLease lease_;
  boost::beast::flat_buffer input_;
  RequestHead head_;
  HeadKind refusal_ = HeadKind::bad_request;  // the answer to a request that is refused
  // Storage lent to each answer and taken back once it is sent, so it is allocated once.
  std::string head_text_;
  std::vector<char> first_part_;  // a small body, read before the answer starts
  Clock::time_point deadline_;
  Phase phase_ = Phase::none;
  Clock::time_point phase_at_;
  bool stopping_ = false;   // a graceful shutdown was asked for
  bool lingering_ = false;  // the answer is out; reading what the client still sends
  bool counted_ = true;     // still counted in open_connections
};

}  // namespace tollamo::http
