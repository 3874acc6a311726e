#include "http/http_connection.hpp"
#include "http/file_send.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <span>

#include "http/content_coding.hpp"
#include "http/host_check.hpp"
#include "http/text_sniff.hpp"
#include "http/texts.hpp"
#include "site/text_charset.hpp"

// GCC 12 takes the frames of these coroutines, which Asio allocates and frees through its own
// operator new and delete, for a mismatched pair once serve_one grows past a size it inlines.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tollamo::http {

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
// Where a file may not stay open (Windows), the last bytes of an answer up to this size go from
// memory, so the file is closed before the client can have read the whole answer.
constexpr std::uint64_t kLastPiece = 64 * 1024;
// Bytes asked for per read. The input buffer holds at most the header limit plus one read, so
// pipelined requests wait in the socket rather than in memory.
constexpr std::size_t kReadSize = 4096;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// How long a closing connection goes on reading what the client still sends after its last
// answer. Closing with bytes unread resets the connection, and a reset destroys what the client
// has not read yet: the end of the answer.
constexpr std::chrono::milliseconds kLingerTime{2000};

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

// Closes `connection` when a read wait on its socket fails: the client has reset the connection.
// A wait to send is not told of a reset everywhere: Windows tells a reset to readers (a wait to
// send is promised only room in the socket), and under wine a reset that first shows as an error
// alone never ends a pending wait to send. The read wait ends quietly when the client sends
// something or closes its side, or when the socket is closed.
void close_on_reset(asio::ip::tcp::socket& socket, std::shared_ptr<HttpConnection> connection) {
  socket.async_wait(asio::socket_base::wait_read,
                    [connection = std::move(connection)](const error_code& ec) {
                      if (ec && ec != asio::error::operation_aborted) {
                        connection->close();
                      }
                    });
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

// Starts a phase whose wait ends `limit` from now. One clock reading serves both.
void HttpConnection::enter(Phase phase, std::chrono::milliseconds limit) {
  phase_ = phase;
  phase_at_ = Clock::now();
  deadline_ = phase_at_ + limit;
}

// About to wait for the client to read: it has the send time limit from its last progress,
// which is now (bytes went out just before, or the answer is about to start). The watchdog and
// the other connections look at this one only while it is suspended, so an answer that goes
// out without waiting never reads the clock.
void HttpConnection::before_send_wait() {
  if (phase_ == Phase::sending) {
    enter(Phase::sending, shared_->limits.send_timeout);
  }
}

void HttpConnection::close() {
  error_code ec;
  socket_.close(ec);
  if (live_) {
    live_->close();
  }
  lease_.release();
  if (counted_) {
    counted_ = false;
    --shared_->open_connections;
  }
}

void HttpConnection::shutdown() {
  stopping_ = true;
  if ((phase_ == Phase::waiting && !lingering_) || phase_ == Phase::live || greeting_) {
    close();  // a live page reconnects, and catches up when the counter has moved
  }
}

asio::awaitable<void> HttpConnection::run() {
  auto self = shared_from_this();  // the frame keeps the connection alive
  error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  // Zero-copy sends go straight to the descriptor and must never block the thread.
  socket_.non_blocking(true, ec);
  if (shared_->tls && !co_await begin_wire()) {
    close();
    co_return;
  }
  Outcome outcome = Outcome::close;  // until something is answered
  while (!stopping_ && socket_.is_open()) {
    outcome = co_await serve_one();
    if (outcome != Outcome::keep_open) {
      break;
    }
  }
  if (outcome == Outcome::live) {
    co_await serve_live();
  } else if (outcome != Outcome::close && socket_.is_open()) {
    // Also when kept open, then stopped: the client may have sent its next request meanwhile.
    co_await linger();
  }
  close();
}

// Ends the answers with the sending side, then reads and drops what the client still sends
// until it closes too or kLingerTime has passed (the sweep closes it then). Short of room, a
// lingering connection is the first to be closed: it owes its client nothing more.
asio::awaitable<void> HttpConnection::linger() {
  error_code ec;
  if (tls_) {
    enter(Phase::waiting, kLingerTime);  // the alert's wait is bounded as the linger after it
    co_await close_notify();
  }
  socket_.shutdown(asio::socket_base::shutdown_send, ec);
  if (ec) {
    co_return;
  }
  lingering_ = true;
  enter(Phase::waiting, kLingerTime);
  phase_at_ = Clock::time_point();
  input_.consume(input_.size());
  for (;;) {
    const auto [read_ec, n] = co_await socket_.async_read_some(input_.prepare(kReadSize), kNoThrow);
    if (read_ec) {
      co_return;
    }
  }
}

asio::awaitable<bool> HttpConnection::read_more() {
  const std::size_t room = input_.max_size() - input_.size();
  if (room == 0) {
    co_return false;
  }
  const asio::mutable_buffer into = input_.prepare(std::min(room, kReadSize));
  if (tls_) {
    const std::size_t got = co_await read_tls(into);
    input_.commit(got);
    co_return got > 0;
  }
  const auto [ec, n] = co_await socket_.async_read_some(into, kNoThrow);
  if (ec) {
    co_return false;
  }
  input_.commit(n);
  co_return true;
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

// Parses what is buffered: the step the head has come to, or nothing while it needs more.
std::optional<HttpConnection::Step> HttpConnection::parse_head(RequestParser& parser) {
  if (!parser.got_some()) {
    skip_blank_lines();
  }
  if (input_.size() == 0) {
    return std::nullopt;
  }
  error_code ec;
  input_.consume(parser.put(input_.data(), ec));
  if (ec == http::error::need_more) {
    if (input_.size() < input_.max_size()) {
      return std::nullopt;
    }
    ec = http::error::header_limit;
  }
  if (ec) {
    refusal_ = refusal_for(ec, head_);
    return Step::refused;
  }
  return Step::done;
}

// The head arrives in more than one read: waits for each until it is whole.
asio::awaitable<HttpConnection::Step> HttpConnection::read_rest_of_head(RequestParser& parser) {
  for (;;) {
    if (!co_await read_more()) {
      co_return Step::gone;  // gone, timed out or shut down mid-request
    }
    if (const std::optional<Step> step = parse_head(parser)) {
      co_return *step;
    }
  }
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
    Outgoing go_on;
    go_on.head.assign(kContinue);
    if (!co_await send(std::move(go_on))) {
      co_return Step::gone;  // sent inside the request's time limit, which it does not extend
    }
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

// Parsing runs on the bytes already buffered and the answer is sent at once; the coroutine
// suspends only to wait for the client, so a request that arrived whole costs one read and a
// write that the socket takes whole.
asio::awaitable<HttpConnection::Outcome> HttpConnection::serve_one() {
  if (input_.size() == 0) {
    // Waiting for a new request: the only state in which a shutdown or a shortage of
    // descriptors closes the connection at once.
    enter(Phase::waiting, shared_->limits.idle_timeout);
    const bool got = co_await read_more();
    phase_ = Phase::none;
    if (!got) {
      co_return Outcome::close;
    }
  }
  // The whole request must arrive in time, however slowly its bytes trickle in.
  enter(Phase::reading, shared_->limits.request_timeout);
  RequestParser parser(head_, shared_->limits.max_drained_body);
  parser.header_limit(shared_->limits.max_header_bytes);
  head_.unknown_transfer_coding = false;  // a request line that fails to parse sets nothing
  std::optional<Step> parsed = parse_head(parser);
  Step step = parsed ? *parsed : co_await read_rest_of_head(parser);
  bool keep_alive = false;
  bool wanted_open = false;  // what the client may expect without being told otherwise
  if (step == Step::done) {
    keep_alive = wanted_open = parser.keep_alive();
    if (!parser.is_done()) {
      step = co_await read_past_body(parser, keep_alive);
    }
  }
  phase_ = Phase::sending;  // timed from its first wait, if it ever waits
  if (step == Step::gone) {
    co_return Outcome::close;
  }
  if (std::exchange(head_.first_of_connection, false)) {
    shared_->arrived(socket_, head_.device);
  }
  // A shutdown that came while the request arrived: this answer is the last.
  keep_alive = keep_alive && !stopping_;
  site::Answer answer;
  Outgoing out;
  bool closes = false;
  if (step == Step::refused) {
    out = with_head(closing_head(refusal_));
    closes = true;
  } else {
    switch (check_host(head_.version, head_.host_fields, head_.host, machine_host_name())) {
      case HostVerdict::allowed:
        answer = site::handle_request(*shared_->state, head_.target, head_.in_frame);
        if (answer.kind == site::Answer::Kind::live_socket) {
          std::optional<Outgoing> refusal = refuse_live_request();
          if (!refusal) {
            co_return Outcome::live;
          }
          out = std::move(*refusal);
          closes = true;
          break;
        }
        out = prepare_answer(answer, keep_alive, wanted_open);
        break;
      case HostVerdict::bad_request:
        out = with_head(closing_head(HeadKind::bad_request));
        closes = true;
        break;
      case HostVerdict::forbidden: {
        HeadOptions options;
        options.kind = HeadKind::host_refused;
        options.content_length = texts::kHostRefused.size();
        options.keep_alive_http10 = keep_alive && head_.version < 11;
        options.closes = !keep_alive && (wanted_open || head_.version >= 11);
        out = with_head(options, head_.is_head ? std::string_view() : texts::kHostRefused);
        break;
      }
    }
  }
  const SendState state = send_some(out);
  const bool sent =
      state == SendState::done || (state != SendState::failed && co_await send_rest(out, state));
  phase_ = Phase::none;
  // The storage goes back for the next answer.
  head_text_ = std::move(out.head);
  if (out.read.capacity() > 0) {
    first_part_ = std::move(out.read);
  }
  if (!sent) {
    co_return Outcome::close;
  }
  co_return keep_alive && !closes && !out.closes ? Outcome::keep_open : Outcome::linger;
}

std::optional<Outgoing> HttpConnection::refuse_live_request() {
  if (!is_websocket_request(head_)) {
    return with_head(closing_head(HeadKind::bad_request));
  }
  if (!origin_matches_host(head_.origin_fields, head_.origin, head_.host)) {
    return with_head(closing_head(HeadKind::forbidden));
  }
  if (stopping_ || shared_->live.size() >= shared_->limits.max_live_sockets) {
    return with_head(closing_head(HeadKind::unavailable));
  }
  return std::nullopt;
}

// The socket becomes the page's live reload socket, listed with the server's until it ends. It
// keeps the connection's place and descriptor; the request limits no longer apply.
asio::awaitable<void> HttpConnection::serve_live() {
  enter(Phase::live, std::chrono::milliseconds(0));
  deadline_ = Clock::time_point::max();
  live_ = tls_ ? LiveSocket::make(std::move(socket_), std::move(tls_), shared_->state->live_counter)
              : LiveSocket::make(std::move(socket_), shared_->state->live_counter);
  shared_->live.push_back(live_);
  co_await live_->run(head_);
  std::erase(shared_->live, live_);
  phase_ = Phase::none;
}

Outgoing HttpConnection::with_head(const HeadOptions& options, std::string_view body) {
  Outgoing out;
  out.head = std::move(head_text_);
  if (shared_->state->cross_origin_isolation) {
    HeadOptions isolated = options;
    isolated.cross_origin_isolation = true;
    write_head(out.head, isolated, current_http_date());
  } else {
    write_head(out.head, options, current_http_date());
  }
  out.body = body;
  return out;
}

// `keep_open`: the connection stays open after this answer; `wanted_open`: the client asked
// for that, or would assume it.
Outgoing HttpConnection::prepare_answer(site::Answer& answer, bool keep_open, bool wanted_open) {
  HeadOptions options;
  options.keep_alive_http10 = keep_open && head_.version < 11;
  // HTTP/1.0 closes unless told otherwise; everyone else is told.
  options.closes = !keep_open && (wanted_open || head_.version >= 11);
  switch (answer.kind) {
    case site::Answer::Kind::file:
      return prepare_file(answer, options);
    case site::Answer::Kind::script:
    case site::Answer::Kind::listing: {
      if (answer.kind == site::Answer::Kind::script) {
        options.kind = HeadKind::file;
        options.content_type = answer.content_type;
        options.offers_ranges = false;  // generated anew for each request
      } else {
        options.kind = HeadKind::listing;
      }
      options.content_length = answer.listing->size();
      Outgoing out = with_head(options);
      if (!head_.is_head) {
        out.page = std::move(answer.listing);
        out.body = *out.page;
      }
      return out;
    }
    case site::Answer::Kind::redirect:
      options.kind = HeadKind::moved_permanently;
      options.location = answer.location;
      return with_head(options);
    case site::Answer::Kind::live_socket:  // answered before it gets here
    case site::Answer::Kind::not_found:
      break;
  }
  options.kind = HeadKind::not_found;
  return with_head(options);
}

// The head with a small body to go in the same write, or the head and a range of the file.
// Anything that fails before a byte is promised turns into a 404.
Outgoing HttpConnection::prepare_file(const site::Answer& answer, HeadOptions options) {
  // Held only while sending: a connection waiting for its next request holds no file.
  BudgetLease file_lease = shared_->take(1);
  if (!file_lease.held()) {
    Outgoing busy = with_head(closing_head(HeadKind::unavailable));
    busy.closes = true;
    return busy;
  }
  KeptFile kept = shared_->kept_files.open(answer.file, answer.identity);
  if (!kept.file) {
    options.kind = HeadKind::not_found;
    return with_head(options);
  }
  if (!answer.content_encoding.empty() &&
      !accepts_coding(head_.accept_encoding, answer.content_encoding)) {
    return prepare_decoded(answer, options, std::move(kept), std::move(file_lease));
  }
  const std::uint64_t size = kept.size;
  // An answer with a trailer is always whole: a range of it would mix file and trailer bytes.
  const bool with_trailer = !answer.trailer.empty();
  std::optional<FileSendPlan> plan = plan_file_send(head_, size, with_trailer);
  // A text file's charset, from the bytes read below when they are the whole file.
  const bool sniff_first =
      answer.content_encoding.empty() && plan->body_offset == 0 && plan->with_head == size;
  if (answer.charset_from_bytes && !sniff_first && plan->kind != HeadKind::range_not_satisfiable) {
    options.charset_utf8 =
        starts_as_utf8_text(kept.file, size, answer.content_encoding, first_part_);
  }
  std::string_view first;
  std::vector<char> read;
  if (plan->with_head > 0) {
    read = std::move(first_part_);
    read.resize(kFirstPart);
    const std::optional<std::size_t> got = kept.file->read_at(
        std::span(read.data(), static_cast<std::size_t>(plan->with_head)), plan->body_offset);
    plan = got ? after_short_read(*plan, *got) : std::nullopt;
    if (!plan) {
      first_part_ = std::move(read);
      options.kind = HeadKind::not_found;
      return with_head(options);
    }
    first = std::string_view(read.data(), static_cast<std::size_t>(plan->with_head));
  }
  if (answer.charset_from_bytes && sniff_first) {
    options.charset_utf8 = site::says_utf8(first, true);
  }
  options.kind = plan->kind;
  options.content_type = answer.content_type;
  options.content_encoding = answer.content_encoding;
  options.vary_accept_encoding = !answer.content_encoding.empty();
  options.content_length = plan->content_length + answer.trailer.size();
  options.offers_ranges = !with_trailer;
  options.part = plan->part;
  options.file_size = size;
  Outgoing out = with_head(options, first);
  if (!head_.is_head) {
    out.tail = answer.trailer;  // the answer outlives its sending (both in serve_one)
  }
  if (plan->more_follows()) {
    out.file_offset = plan->body_offset + plan->with_head;
    out.file_end = plan->body_offset + plan->body_bytes;
    out.file = std::move(kept);
    out.file_lease = std::move(file_lease);
  }
  // Else all of it is in memory and the file goes now: a client that has the answer may replace
  // the file at once, which Windows refuses while it is open.
  out.read = std::move(read);  // `first` points into these, which a move leaves in place
  return out;
}

// Reads the rest of the file into memory and lets the file go. False when the file no longer
// holds those bytes.
bool HttpConnection::take_rest_into_memory(Outgoing& out) {
  const auto count = static_cast<std::size_t>(out.file_end - out.file_offset);
  auto rest = std::make_shared<std::string>(count, '\0');
  const std::optional<std::size_t> got =
      out.file.file->read_at(std::span(rest->data(), count), out.file_offset);
  if (!got || *got != count) {
    return false;
  }
  out.head.clear();  // all sent by now
  out.page = std::move(rest);  // not `read`: that buffer goes back for the next answer's start
  out.body = *out.page;
  out.sent = 0;
  out.file_offset = out.file_end;
  out.file = {};
  out.file_lease = {};
  return true;
}

// Sends what the socket takes now: the head and the bytes in memory in one write, then the
// file with zero-copy sends of at most kSendChunk. The head is held back for the file's bytes
// only when they follow at once; held back with nothing to follow, it would wait for a timer.
HttpConnection::SendState HttpConnection::send_some(Outgoing& out) {
  if (out.waiting) {
    return SendState::needs_room;  // nothing of it is gathered before its decoder has room
  }
  if (tls_) {
    return send_tls(out);
  }
  if (out.decoded) {
    return send_decoded(out);
  }
  const std::size_t total = out.in_memory();
  const asio::socket_base::message_flags flags =
      out.file_offset < out.file_end || !out.tail.empty() ? more_data_send_flag() : 0;
  while (out.sent < total) {
    error_code ec;
    const std::size_t n = socket_.send(out.unsent(), flags, ec);
    if (!ec) {
      out.sent += n;
    } else if (ec == asio::error::would_block || ec == asio::error::try_again) {
      return SendState::blocked;
    } else {
      return SendState::failed;
    }
  }
  while (out.file_offset < out.file_end) {
    if (out.since_yield >= kYieldAfter) {
      out.since_yield = 0;
      return SendState::yielding;
    }
    if (out.file_end - out.file_offset <= kLastPiece && !out.file.file->may_stay_open()) {
      return take_rest_into_memory(out) ? send_some(out) : SendState::failed;
    }
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>(out.file_end - out.file_offset, kSendChunk));
    const SendOutcome result = send_file_part(static_cast<std::intptr_t>(socket_.native_handle()),
                                              *out.file.file, out.file_offset, count);
    switch (result.kind) {
      case SendOutcome::Kind::sent:
        out.since_yield += result.bytes;
        break;
      case SendOutcome::Kind::would_block:
        return SendState::blocked;
      case SendOutcome::Kind::end_of_file:  // shrank while sending: the length cannot be kept
      case SendOutcome::Kind::failed:
        return SendState::failed;
    }
  }
  while (out.tail_sent < out.tail.size()) {
    error_code ec;
    const std::size_t n = socket_.send(asio::buffer(out.tail.substr(out.tail_sent)), 0, ec);
    if (!ec) {
      out.tail_sent += n;
    } else if (ec == asio::error::would_block || ec == asio::error::try_again) {
      return SendState::blocked;
    } else {
      return SendState::failed;
    }
  }
  return SendState::done;
}

// Finishes `out` from `state`, waiting while the socket's buffer is full; a fast reader of a
// large file lets the loop's other work run every kYieldAfter bytes.
asio::awaitable<bool> HttpConnection::send_rest(Outgoing& out, SendState state) {
  bool watched = false;  // for a reset, from the first wait on
  for (;;) {
    switch (state) {
      case SendState::done:
        co_return true;
      case SendState::failed:
        co_return false;
      case SendState::blocked: {
        before_send_wait();
        if (!watched) {
          watched = true;
          close_on_reset(socket_, shared_from_this());
        }
        // TLS may need to read before it can write on.
        const auto [ec] = co_await socket_.async_wait(
            tls_wants_read_ ? asio::socket_base::wait_read : asio::socket_base::wait_write,
            kNoThrow);
        if (ec) {
          co_return false;
        }
        out.since_yield = 0;
        break;
      }
      case SendState::yielding:
        before_send_wait();
        co_await asio::post(socket_.get_executor(), asio::use_awaitable);
        break;
      case SendState::needs_room:
        co_await wait_for_decoding_room(out);
        break;
    }
    state = send_some(out);
  }
}

asio::awaitable<bool> HttpConnection::send(Outgoing out) {
  co_return co_await send_rest(out, send_some(out));
}

}  // namespace tollamo::http
