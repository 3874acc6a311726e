#include "server/http_connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <span>

#include "server/host_check.hpp"
#include "server/media_type.hpp"
#include "server/texts.hpp"

namespace tollamo::server {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The rest of a file goes out with zero-copy sends of at most kSendChunk; a fast reader could
// keep the loop busy for a whole large file, so the connection lets others run after
// kYieldAfter.
constexpr std::size_t kSendChunk = 1024 * 1024;
constexpr std::uint64_t kYieldAfter = 4 * 1024 * 1024;
// Bytes asked for per read. The input buffer holds at most the header limit plus one read, so
// pipelined requests wait in the socket rather than in memory.
constexpr std::size_t kReadSize = 4096;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

HeadOptions closing_head(HeadKind kind) {
  HeadOptions options;
  options.kind = kind;
  return options;
}

HeadKind refusal_for(const error_code& ec, const RequestHead& head) {
  if (ec == http::error::header_limit) {
    return HeadKind::header_fields_too_large;
  }
  if (ec == http::error::bad_transfer_encoding && head.unknown_transfer_coding) {
    return HeadKind::not_implemented;
  }
  return HeadKind::bad_request;
}

}  // namespace

HttpConnection::HttpConnection(asio::ip::tcp::socket socket, std::shared_ptr<ServiceShared> shared,
                               BudgetLease lease)
    : socket_(std::move(socket)),
      shared_(std::move(shared)),
      lease_(std::move(lease)),
      input_(shared_->limits.max_header_bytes + kReadSize),
      deadline_(Clock::now() + shared_->limits.idle_timeout) {
  ++shared_->open_connections;
}

void HttpConnection::set_deadline(std::chrono::milliseconds from_now) {
  deadline_ = Clock::now() + from_now;
}

void HttpConnection::enter(Phase phase) {
  phase_ = phase;
  phase_at_ = Clock::now();
}

// Bytes of an answer went out: the client has the send time limit again for the next ones.
void HttpConnection::note_progress() {
  phase_at_ = Clock::now();
  deadline_ = phase_at_ + shared_->limits.send_timeout;
}

void HttpConnection::close() {
  error_code ec;
  socket_.close(ec);
  lease_.release();
  if (counted_) {
    counted_ = false;
    --shared_->open_connections;
  }
}

void HttpConnection::shutdown() {
  stopping_ = true;
  if (phase_ == Phase::waiting) {
    close();
  }
}

asio::awaitable<void> HttpConnection::run() {
  auto self = shared_from_this();  // the frame keeps the connection alive
  error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  // Zero-copy sends go straight to the descriptor and must never block the thread.
  socket_.non_blocking(true, ec);
  while (!stopping_ && socket_.is_open()) {
    if (co_await serve_one() == Outcome::close) {
      break;
    }
  }
  close();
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

// Waiting for a new request: the only state in which a shutdown or a shortage of descriptors
// closes the connection at once.
asio::awaitable<bool> HttpConnection::wait_for_request() {
  if (input_.size() > 0) {
    co_return true;
  }
  enter(Phase::waiting);
  deadline_ = phase_at_ + shared_->limits.idle_timeout;
  const bool got = co_await read_more();
  phase_ = Phase::none;
  co_return got;
}

// Empty lines before a request line are allowed by HTTP and skipped.
void HttpConnection::skip_blank_lines() {
  const auto* bytes = static_cast<const char*>(input_.data().data());
  std::size_t n = 0;
  while (n < input_.size() && (bytes[n] == '\r' || bytes[n] == '\n')) {
    ++n;
  }
  input_.consume(n);
}

// Parsing runs on the bytes already buffered and waits only when more are needed, so a
// request that arrived whole costs a single read.
asio::awaitable<HttpConnection::Step> HttpConnection::read_head(RequestParser& parser) {
  error_code ec;
  for (;;) {
    if (!parser.got_some()) {
      skip_blank_lines();
    }
    if (input_.size() > 0) {
      input_.consume(parser.put(input_.data(), ec));
      if (ec != http::error::need_more) {
        break;
      }
      if (input_.size() == input_.max_size()) {
        ec = http::error::header_limit;
        break;
      }
    }
    if (!co_await read_more()) {
      co_return Step::gone;  // gone, timed out or shut down mid-request
    }
  }
  if (ec) {
    refusal_ = refusal_for(ec, head_);
    co_return Step::refused;
  }
  co_return Step::done;
}

// The body is never looked at, only read past, so the next request can be parsed. Too large a
// body is not read at all: the answer goes out and the connection closes.
asio::awaitable<HttpConnection::Step> HttpConnection::read_past_body(RequestParser& parser,
                                                                     bool& keep_alive) {
  const auto length = parser.content_length();
  if (length && *length > shared_->limits.max_drained_body) {
    keep_alive = false;
    co_return Step::done;
  }
  if (head_.expects_continue) {
    const Clock::time_point request_deadline = deadline_;  // sending must not extend it
    if (!co_await send_all(kContinue, {})) {
      co_return Step::gone;
    }
    deadline_ = request_deadline;
  }
  parser.eager(true);
  while (!parser.is_done()) {
    if (input_.size() == 0 && !co_await read_more()) {
      co_return Step::gone;
    }
    error_code ec;
    input_.consume(parser.put(input_.data(), ec));
    if (ec == http::error::need_more) {
      if (!co_await read_more()) {
        co_return Step::gone;
      }
    } else if (ec == http::error::body_limit) {
      keep_alive = false;  // answer, then close instead of reading on
      break;
    } else if (ec) {
      refusal_ = HeadKind::bad_request;  // a malformed chunk
      co_return Step::refused;
    }
  }
  co_return Step::done;
}

asio::awaitable<HttpConnection::Outcome> HttpConnection::serve_one() {
  if (!co_await wait_for_request()) {
    co_return Outcome::close;
  }
  // The whole request must arrive in time, however slowly its bytes trickle in.
  set_deadline(shared_->limits.request_timeout);
  enter(Phase::reading);
  RequestParser parser(head_, shared_->limits.max_drained_body);
  parser.header_limit(shared_->limits.max_header_bytes);
  head_.unknown_transfer_coding = false;  // a request line that fails to parse sets nothing
  Step step = co_await read_head(parser);
  bool keep_alive = false;
  if (step == Step::done) {
    keep_alive = parser.keep_alive();
    if (!parser.is_done()) {
      step = co_await read_past_body(parser, keep_alive);
    }
  }
  enter(Phase::sending);
  if (step == Step::gone) {
    co_return Outcome::close;
  }
  if (step == Step::refused) {
    co_await send_head(closing_head(refusal_));
    co_return Outcome::close;
  }
  bool sent = false;
  switch (check_host(head_.version, head_.host_fields, head_.host, machine_host_name())) {
    case HostVerdict::allowed:
      sent = co_await send_answer(handle_request(*shared_->state, head_.target, &shared_->listings),
                                  keep_alive);
      break;
    case HostVerdict::bad_request:
      co_await send_head(closing_head(HeadKind::bad_request));
      co_return Outcome::close;
    case HostVerdict::forbidden: {
      HeadOptions options;
      options.kind = HeadKind::host_refused;
      options.content_length = texts::kHostRefused.size();
      options.keep_alive_http10 = keep_alive && head_.version < 11;
      sent = co_await send_head(options, head_.is_head ? std::string_view() : texts::kHostRefused);
      break;
    }
  }
  phase_ = Phase::none;
  co_return sent&& keep_alive ? Outcome::keep_open : Outcome::close;
}

asio::awaitable<bool> HttpConnection::send_answer(const Answer& answer, bool keep_alive) {
  HeadOptions options;
  options.keep_alive_http10 = keep_alive && head_.version < 11;
  switch (answer.kind) {
    case Answer::Kind::file:
      co_return co_await send_file(answer, options);
    case Answer::Kind::listing:
      options.kind = HeadKind::listing;
      options.content_length = answer.listing->size();
      co_return co_await send_head(options, head_.is_head ? std::string_view() : *answer.listing);
    case Answer::Kind::not_found:
      break;
  }
  options.kind = HeadKind::not_found;
  co_return co_await send_head(options);
}

asio::awaitable<bool> HttpConnection::send_file(const Answer& answer, HeadOptions options) {
  // Held only while sending: a connection waiting for its next request holds no file.
  const KeptFile kept = shared_->kept_files.open(answer.file, answer.identity);
  if (!kept.file) {
    options.kind = HeadKind::not_found;
    co_return co_await send_head(options);
  }
  const std::uint64_t size = kept.file->size();
  std::optional<FileSendPlan> plan = plan_file_send(head_, size);
  std::string_view first;
  if (plan->with_head > 0) {
    if (kept.start && plan->body_offset + plan->with_head <= kept.start->size()) {
      first = std::string_view(*kept.start).substr(plan->body_offset, plan->with_head);
    } else {
      first_part_.resize(kFirstPart);
      const std::optional<std::size_t> got = kept.file->read_at(
          std::span(first_part_.data(), static_cast<std::size_t>(plan->with_head)),
          plan->body_offset);
      plan = got ? after_short_read(*plan, *got) : std::nullopt;
      if (!plan) {
        options.kind = HeadKind::not_found;
        co_return co_await send_head(options);
      }
      first = std::string_view(first_part_.data(), static_cast<std::size_t>(plan->with_head));
    }
  }
  options.kind = plan->kind;
  options.content_type = media_type_for(answer.file);
  options.content_length = plan->content_length;
  options.part = plan->part;
  options.file_size = size;
  write_head(head_text_, options, current_http_date());
  if (!co_await send_all(head_text_, first, plan->more_follows())) {
    co_return false;
  }
  if (!plan->more_follows()) {
    co_return true;
  }
  co_return co_await send_from_file(*kept.file, plan->body_offset + plan->with_head,
                                    plan->body_offset + plan->body_bytes);
}

// Zero-copy sends of [offset, end) of `file`, waiting only while the socket's buffer is full.
asio::awaitable<bool> HttpConnection::send_from_file(const FileSource& file, std::uint64_t offset,
                                                     std::uint64_t end) {
  std::uint64_t since_yield = 0;
  while (offset < end) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, kSendChunk));
    const SendOutcome out =
        send_file_part(static_cast<std::intptr_t>(socket_.native_handle()), file, offset, count);
    switch (out.kind) {
      case SendOutcome::Kind::sent:
        note_progress();
        since_yield += out.bytes;
        if (since_yield >= kYieldAfter) {
          since_yield = 0;
          co_await asio::post(socket_.get_executor(), asio::use_awaitable);
        }
        break;
      case SendOutcome::Kind::would_block: {
        set_deadline(shared_->limits.send_timeout);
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

asio::awaitable<bool> HttpConnection::send_head(HeadOptions options, std::string_view body) {
  write_head(head_text_, options, current_http_date());
  co_return co_await send_all(head_text_, body);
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
      note_progress();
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

}  // namespace tollamo::server
