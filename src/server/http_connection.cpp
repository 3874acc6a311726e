#include "server/http_connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <span>

#include "server/file_source.hpp"
#include "server/media_type.hpp"

namespace tollamo::server {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Bytes read from a file before its answer starts: small files go out in one write, and a
// failing read still turns into a 404 before anything was promised.
constexpr std::size_t kFirstPart = 16 * 1024;
// The rest goes out with zero-copy sends of at most kSendChunk; a fast reader could keep
// the thread busy for a whole large file, so the connection lets others run after kYieldAfter.
constexpr std::size_t kSendChunk = 1024 * 1024;
constexpr std::uint64_t kYieldAfter = 4 * 1024 * 1024;
// Bytes asked for per read. The input buffer holds at most the header limit plus one read, so
// pipelined requests wait in the socket rather than in memory.
constexpr std::size_t kReadSize = 4096;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

HttpConnection::HttpConnection(asio::ip::tcp::socket socket,
                               std::shared_ptr<const ServeState> state, const HttpLimits& limits)
    : socket_(std::move(socket)),
      watchdog_timer_(socket_.get_executor()),
      state_(std::move(state)),
      limits_(limits),
      input_(limits.max_header_bytes + kReadSize) {}

void HttpConnection::set_deadline(std::chrono::milliseconds from_now) {
  deadline_ = std::chrono::steady_clock::now() + from_now;
}

void HttpConnection::close() {
  error_code ec;
  socket_.close(ec);
  watchdog_timer_.cancel();
}

void HttpConnection::shutdown() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    self->stopping_ = true;
    if (self->idle_) {
      error_code ec;
      self->socket_.cancel(ec);
    }
  });
}

asio::awaitable<void> HttpConnection::run() {
  auto self = shared_from_this();
  error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  // Zero-copy sends go straight to the descriptor and must never block the thread.
  socket_.non_blocking(true, ec);
  set_deadline(limits_.idle_timeout);
  asio::co_spawn(socket_.get_executor(), watchdog(self), asio::detached);
  while (!stopping_ && socket_.is_open()) {
    if (co_await serve_one() == Outcome::close) {
      break;
    }
  }
  close();
}

// One timer per connection, re-armed only when it fires: the loop just moves deadline_, so
// keeping a deadline costs nothing per request. The frame holds `self` alive meanwhile.
asio::awaitable<void> HttpConnection::watchdog(std::shared_ptr<HttpConnection> /*self*/) {
  while (socket_.is_open()) {
    watchdog_timer_.expires_at(deadline_);
    co_await watchdog_timer_.async_wait(kNoThrow);
    if (!socket_.is_open()) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline_) {
      close();
      break;
    }
  }
}

asio::awaitable<bool> HttpConnection::read_more() {
  const std::size_t room = input_.max_size() - input_.size();
  if (room == 0) {
    co_return false;
  }
  const auto [ec, n] =
      co_await socket_.async_read_some(input_.prepare(std::min(room, kReadSize)), kNoThrow);
  if (ec) {
    co_return false;
  }
  input_.commit(n);
  co_return true;
}

// Parsing runs on the bytes already buffered and waits only when more are needed, so a
// request that arrived whole costs a single read.
asio::awaitable<HttpConnection::Outcome> HttpConnection::serve_one() {
  if (input_.size() == 0) {
    // Waiting for a new request: the only state in which a shutdown closes at once.
    idle_ = true;
    set_deadline(limits_.idle_timeout);
    const bool got = co_await read_more();
    idle_ = false;
    if (!got) {
      co_return Outcome::close;
    }
  }
  // The whole request must arrive in time, however slowly its bytes trickle in.
  set_deadline(limits_.request_timeout);
  RequestParser parser(head_, limits_.max_drained_body);
  parser.header_limit(limits_.max_header_bytes);
  error_code ec;
  for (;;) {
    input_.consume(parser.put(input_.data(), ec));
    if (ec != http::error::need_more) {
      break;
    }
    if (input_.size() == input_.max_size()) {
      ec = http::error::header_limit;
      break;
    }
    if (!co_await read_more()) {
      co_return Outcome::close;  // gone, timed out or shut down mid-request
    }
  }
  if (ec) {
    co_await send_error(ec == http::error::header_limit ? HeadKind::header_fields_too_large
                                                        : HeadKind::bad_request);
    co_return Outcome::close;
  }
  bool keep_alive = parser.keep_alive();
  if (!parser.is_done()) {
    // The body is never looked at, only read past, so the next request can be parsed.
    const auto length = parser.content_length();
    if (length && *length > limits_.max_drained_body) {
      keep_alive = false;
    } else {
      if (head_.expects_continue && !co_await send_all(kContinue, {})) {
        co_return Outcome::close;
      }
      parser.eager(true);
      while (!parser.is_done()) {
        if (input_.size() == 0 && !co_await read_more()) {
          co_return Outcome::close;
        }
        input_.consume(parser.put(input_.data(), ec));
        if (ec == http::error::need_more) {
          if (!co_await read_more()) {
            co_return Outcome::close;
          }
        } else if (ec == http::error::body_limit) {
          keep_alive = false;  // answer, then close instead of reading on
          break;
        } else if (ec) {
          co_return Outcome::close;
        }
      }
    }
  }
  const Reply reply = handle_request(*state_, head_.target);
  const bool sent = co_await send_reply(reply, keep_alive);
  co_return sent&& keep_alive ? Outcome::keep_open : Outcome::close;
}

// The file just probed by the request handler: the one kept open if it is still that version
// (same file, size and times, settled), else freshly opened. Nothing if it cannot be opened.
const FileSource* HttpConnection::open_file(const Reply& reply) {
  if (last_file_ && last_file_path_.native() == reply.file.native() &&
      still_current(last_file_->identity(), last_file_->opened_at(), reply.identity)) {
    return &*last_file_;
  }
  last_file_.reset();
  last_file_ = FileSource::open_regular(reply.file);
  if (!last_file_) {
    return nullptr;
  }
  last_file_path_ = reply.file;
  return &*last_file_;
}

asio::awaitable<bool> HttpConnection::send_reply(const Reply& reply, bool keep_alive) {
  HeadOptions options;
  options.keep_alive_http10 = keep_alive && head_.version < 11;
  switch (reply.kind) {
    case Reply::Kind::file:
      if (const FileSource* file = open_file(reply)) {
        co_return co_await send_file(*file, media_type_for(reply.file), options);
      }
      break;
    case Reply::Kind::listing:
      options.kind = HeadKind::listing;
      options.content_length = reply.listing.size();
      write_head(head_text_, options, current_http_date());
      co_return co_await send_all(head_text_, head_.is_head ? std::string_view() : reply.listing);
    case Reply::Kind::not_found:
      break;
  }
  options.kind = HeadKind::not_found;
  write_head(head_text_, options, current_http_date());
  co_return co_await send_all(head_text_, {});
}

asio::awaitable<bool> HttpConnection::send_file(const FileSource& file,
                                                std::string_view content_type,
                                                HeadOptions options) {
  options.kind = HeadKind::file;
  options.content_type = content_type;
  std::uint64_t size = file.size();
  std::size_t first = 0;
  if (!head_.is_head && size > 0) {
    first = static_cast<std::size_t>(std::min<std::uint64_t>(size, kFirstPart));
    if (file_buffer_.size() < kFirstPart) {
      file_buffer_.resize(kFirstPart);
    }
    const std::optional<std::size_t> got = file.read_at(std::span(file_buffer_.data(), first), 0);
    if (!got) {
      options.kind = HeadKind::not_found;
      write_head(head_text_, options, current_http_date());
      co_return co_await send_all(head_text_, {});
    }
    if (*got < first) {  // the file shrank since it was opened: send what it holds now
      first = *got;
      size = first;
    }
  }
  options.content_length = size;
  write_head(head_text_, options, current_http_date());
  // The rest follows at once with zero-copy sends: let the kernel join them into full packets.
  if (!co_await send_all(head_text_, std::string_view(file_buffer_.data(), first),
                         /*more_follows=*/first < size)) {
    co_return false;
  }
  if (head_.is_head) {
    co_return true;
  }
  std::uint64_t offset = first;
  std::uint64_t since_yield = 0;
  while (offset < size) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kSendChunk));
    const SendOutcome out = send_file_part(socket_.native_handle(), file, offset, count);
    switch (out.kind) {
      case SendOutcome::Kind::sent:
        set_deadline(limits_.send_timeout);
        since_yield += out.bytes;
        if (since_yield >= kYieldAfter) {
          since_yield = 0;
          co_await asio::post(socket_.get_executor(), asio::use_awaitable);
        }
        break;
      case SendOutcome::Kind::would_block: {
        set_deadline(limits_.send_timeout);
        const auto [ec] = co_await socket_.async_wait(asio::socket_base::wait_write, kNoThrow);
        if (ec) {
          co_return false;
        }
        since_yield = 0;
        break;
      }
      case SendOutcome::Kind::end_of_file:  // shrank while sending: the length cannot be kept
      case SendOutcome::Kind::failed:
        co_return false;
    }
  }
  co_return true;
}

// Sends on the non-blocking socket directly and waits only while its buffer is full, so an
// answer that fits costs one system call and no trip through the event loop.
asio::awaitable<bool> HttpConnection::send_all(std::string_view head, std::string_view body,
                                               bool more_follows) {
  const asio::socket_base::message_flags flags = more_follows ? more_data_send_flag() : 0;
  std::size_t sent = 0;
  const std::size_t total = head.size() + body.size();
  while (sent < total) {
    std::array<asio::const_buffer, 2> buffers;
    if (sent < head.size()) {
      buffers = {asio::buffer(head.substr(sent)), asio::buffer(body)};
    } else {
      buffers = {asio::buffer(body.substr(sent - head.size())), asio::const_buffer()};
    }
    error_code ec;
    const std::size_t n = socket_.send(buffers, flags, ec);
    if (!ec) {
      sent += n;
      set_deadline(limits_.send_timeout);
    } else if (ec == asio::error::would_block || ec == asio::error::try_again) {
      const auto [wait_ec] = co_await socket_.async_wait(asio::socket_base::wait_write, kNoThrow);
      if (wait_ec) {
        co_return false;
      }
    } else {
      co_return false;
    }
  }
  co_return true;
}

asio::awaitable<bool> HttpConnection::send_error(HeadKind kind) {
  HeadOptions options;
  options.kind = kind;
  write_head(head_text_, options, current_http_date());
  co_return co_await send_all(head_text_, {});
}

}  // namespace tollamo::server
