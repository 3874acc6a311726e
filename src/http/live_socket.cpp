#include "http/live_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <nlohmann/json.hpp>

#include "http/tls_stream.hpp"

namespace tollamo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// A page sends "ping" every 15 s. Without any frame for this long the server pings itself, and
// closes when that goes unanswered as long again.
constexpr std::chrono::seconds kIdle{40};
constexpr std::chrono::seconds kHandshake{10};
// What a page may send: "ping". Anything longer ends the socket.
constexpr std::size_t kLongestMessage = 256;
// Messages waiting for a page that does not read. Past this, only the counter is worth
// sending: the page reloads when it sees it move.
constexpr std::size_t kLongestQueue = 8;

using Json = nlohmann::ordered_json;

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

bool origin_matches_host(int origin_fields, std::string_view origin, std::string_view host) {
  if (origin_fields != 1 || host.empty()) {
    return false;
  }
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() > scheme.size() && beast::iequals(origin.substr(0, scheme.size()), scheme)) {
      return beast::iequals(origin.substr(scheme.size()), host);
    }
  }
  return false;
}

bool is_websocket_request(const RequestHead& head) {
  return head.is_get && head.version >= 11 && head.upgrade_websocket && head.connection_upgrade &&
         !head.websocket_key.empty() && !head.websocket_version.empty();
}

std::string live_hello_message(std::uint64_t counter) {
  Json value;
  value["type"] = "hello";
  value["counter"] = counter;
  return compact(value);
}

std::string live_change_message(std::uint64_t counter, const std::vector<std::string>& paths) {
  Json value;
  value["type"] = "change";
  value["counter"] = counter;
  value["paths"] = paths;
  return compact(value);
}

namespace {

// The page's socket over `Stream`: the connection's TCP socket, or its TLS session.
template <typename Stream>
class LiveSocketOn final : public LiveSocket,
                           public std::enable_shared_from_this<LiveSocketOn<Stream>> {
 public:
  template <typename... Args>
  explicit LiveSocketOn(std::shared_ptr<const std::atomic<std::uint64_t>> counter, Args&&... stream)
      : ws_(std::forward<Args>(stream)...),
        counter_(std::move(counter)),
        wake_(ws_.get_executor(), asio::steady_timer::time_point::max()),
        writer_done_(ws_.get_executor(), asio::steady_timer::time_point::max()) {}

  asio::awaitable<void> run(const RequestHead& head) override;
  void send(std::shared_ptr<const std::string> message) override;
  void close() override;

 private:
  asio::awaitable<void> write_queued(std::shared_ptr<LiveSocketOn> self);

  websocket::stream<Stream> ws_;
  std::shared_ptr<const std::atomic<std::uint64_t>> counter_;
  std::deque<std::shared_ptr<const std::string>> outbox_;
  asio::steady_timer wake_;         // cancelled when a message is queued or on close
  asio::steady_timer writer_done_;  // cancelled when the writer has ended
  bool closed_ = false;
  bool writing_ = false;
};

template <typename Stream>
asio::awaitable<void> LiveSocketOn<Stream>::run(const RequestHead& head) {
  auto self = this->shared_from_this();
  websocket::stream_base::timeout timeouts;
  timeouts.handshake_timeout = kHandshake;
  timeouts.idle_timeout = kIdle;
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  ws_.read_message_max(kLongestMessage);
  ws_.text(true);

  namespace bhttp = beast::http;
  bhttp::request<bhttp::empty_body> request{bhttp::verb::get, head.target, 11};
  request.set(bhttp::field::host, head.host);
  request.set(bhttp::field::connection, "Upgrade");
  request.set(bhttp::field::upgrade, "websocket");
  request.set(bhttp::field::sec_websocket_key, head.websocket_key);
  request.set(bhttp::field::sec_websocket_version, head.websocket_version);
  const auto [accept_ec] = co_await ws_.async_accept(request, kNoThrow);
  if (accept_ec || closed_) {
    close();
    co_return;
  }
  send(std::make_shared<const std::string>(live_hello_message(counter_->load())));
  writing_ = true;
  asio::co_spawn(ws_.get_executor(), write_queued(self), asio::detached);

  beast::flat_buffer input;
  for (;;) {
    const auto [ec, n] = co_await ws_.async_read(input, kNoThrow);
    if (ec || closed_) {
      break;
    }
    input.consume(input.size());
    // Whatever the page sends is a ping: the answer carries the counter, so a page that missed a
    // change catches up.
    send(std::make_shared<const std::string>(live_hello_message(counter_->load())));
  }
  close();
  if (writing_) {
    co_await writer_done_.async_wait(kNoThrow);
  }
}

template <typename Stream>
void LiveSocketOn<Stream>::send(std::shared_ptr<const std::string> message) {
  if (closed_) {
    return;
  }
  if (outbox_.size() >= kLongestQueue) {
    outbox_.clear();
    message = std::make_shared<const std::string>(live_hello_message(counter_->load()));
  }
  outbox_.push_back(std::move(message));
  wake_.cancel();
}

template <typename Stream>
asio::awaitable<void> LiveSocketOn<Stream>::write_queued(std::shared_ptr<LiveSocketOn> /*self*/) {
  while (!closed_) {
    if (outbox_.empty()) {
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(kNoThrow);
      continue;
    }
    const std::shared_ptr<const std::string> message = std::move(outbox_.front());
    outbox_.pop_front();
    const auto [ec, n] = co_await ws_.async_write(asio::buffer(*message), kNoThrow);
    if (ec) {
      break;
    }
  }
  writing_ = false;
  writer_done_.cancel();
  close();
}

template <typename Stream>
void LiveSocketOn<Stream>::close() {
  if (closed_) {
    return;
  }
  closed_ = true;
  outbox_.clear();
  wake_.cancel();
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws_).close(ignored);
}

}  // namespace

std::shared_ptr<LiveSocket> LiveSocket::make(
    asio::ip::tcp::socket socket, std::shared_ptr<const std::atomic<std::uint64_t>> counter) {
  return std::make_shared<LiveSocketOn<asio::ip::tcp::socket>>(std::move(counter),
                                                               std::move(socket));
}

std::shared_ptr<LiveSocket> LiveSocket::make(
    asio::ip::tcp::socket socket, std::unique_ptr<TlsWire> tls,
    std::shared_ptr<const std::atomic<std::uint64_t>> counter) {
  return std::make_shared<LiveSocketOn<TlsStream>>(std::move(counter), std::move(socket),
                                                   std::move(tls));
}

}  // namespace tollamo::http
