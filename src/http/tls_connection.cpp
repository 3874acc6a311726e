// HTTPS on the port that also answers plain HTTP: the first byte a client sends tells which it
// speaks, and a TLS connection's reads and sends go through its session instead of straight to
// the socket. Part of HttpConnection; the plain road stays as it is.
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <span>

#include "http/http_connection.hpp"

namespace tollamo::http {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Every TLS record starts with this content type (a handshake); no HTTP request line does.
constexpr unsigned char kHandshakeRecord = 0x16;
// Plain bytes are gathered into one buffer of this size and sealed in records of up to 16 KiB:
// a head and a small body in one record, a file read in pieces of this size.
constexpr std::size_t kSealedChunk = 64 * 1024;
// The gathering buffer is sized to the answer, up to kSealedChunk, and one larger than this is let
// go once its answer is out: an idle connection holds no file-sized buffer.
constexpr std::size_t kKeptChunk = 16 * 1024;
// Sealing costs more per byte than a zero-copy send: other connections get their turn this often.
constexpr std::uint64_t kTlsYieldAfter = 1024 * 1024;

}  // namespace

// The client's first byte decides, and the TLS handshake is timed as a request is: from the
// connection's start, the whole of it within the request time limit; short of room, it is closed
// as a slowly arriving request is. A shutdown closes it at once: nothing has been asked yet.
asio::awaitable<bool> HttpConnection::begin_wire() {
  greeting_ = true;
  const bool open = co_await greet();
  greeting_ = false;
  co_return open && !stopping_;
}

asio::awaitable<bool> HttpConnection::greet() {
  enter(Phase::reading, shared_->limits.request_timeout);
  unsigned char first = 0;
  for (;;) {
    const auto [wait_ec] = co_await socket_.async_wait(asio::socket_base::wait_read, kNoThrow);
    if (wait_ec || !socket_.is_open()) {
      co_return false;
    }
    error_code ec;
    const std::size_t n =
        socket_.receive(asio::buffer(&first, 1), asio::socket_base::message_peek, ec);
    if (!ec && n == 1) {
      break;
    }
    if (ec != asio::error::would_block && ec != asio::error::try_again) {
      co_return false;  // gone before a byte came
    }
  }
  if (first != kHandshakeRecord) {
    phase_ = Phase::none;
    co_return true;  // plain HTTP, read as it always is
  }
  error_code ec;
  asio::ip::address local = socket_.local_endpoint(ec).address();
  if (ec) {
    co_return false;
  }
  if (local.is_v6() && local.to_v6().is_v4_mapped()) {
    local = asio::ip::make_address_v4(asio::ip::v4_mapped, local.to_v6());
  }
  std::shared_ptr<ssl_ctx_st> context;
  try {
    context = shared_->tls(local);
  } catch (...) {
    // No certificate for this address: the client is refused, the server goes on.
  }
  tls_ = TlsWire::open(context.get(), static_cast<std::intptr_t>(socket_.native_handle()));
  if (!tls_) {
    co_return false;
  }
  for (;;) {
    const TlsWire::Io io = tls_->handshake();
    if (io == TlsWire::Io::done) {
      break;
    }
    if (!co_await wait_for_tls(io)) {
      co_return false;
    }
  }
  phase_ = Phase::none;
  co_return true;
}

// Waits for what the session asked for. False on any other outcome, or once the socket is closed
// (by a time limit or to make room): the session must not touch a descriptor number that may
// already belong to another connection.
asio::awaitable<bool> HttpConnection::wait_for_tls(TlsWire::Io io) {
  if (io != TlsWire::Io::want_read && io != TlsWire::Io::want_write) {
    co_return false;
  }
  const auto [ec] = co_await socket_.async_wait(
      io == TlsWire::Io::want_read ? asio::socket_base::wait_read : asio::socket_base::wait_write,
      kNoThrow);
  co_return !ec && socket_.is_open();
}

// Some plain bytes, once the session has them; none when the client is gone, the session failed
// or a limit closed the socket.
asio::awaitable<std::size_t> HttpConnection::read_tls(asio::mutable_buffer into) {
  for (;;) {
    if (!socket_.is_open()) {
      co_return 0;
    }
    std::size_t got = 0;
    const TlsWire::Io io = tls_->read(static_cast<char*>(into.data()), into.size(), got);
    if (io == TlsWire::Io::done) {
      co_return got;
    }
    if (!co_await wait_for_tls(io)) {
      co_return 0;
    }
  }
}

// Sends what the session takes now: the bytes gathered before, then the next gathering, until the
// answer is out, the socket is full or others are owed their turn.
HttpConnection::SendState HttpConnection::send_tls(Outgoing& out) {
  TlsWire& wire = *tls_;
  for (;;) {
    while (wire.send_at < wire.send_end) {
      if (!socket_.is_open()) {
        return SendState::failed;
      }
      std::size_t put = 0;
      switch (wire.write(wire.sending.data() + wire.send_at, wire.send_end - wire.send_at, put)) {
        case TlsWire::Io::done:
          wire.send_at += put;
          break;
        case TlsWire::Io::want_read:
          tls_wants_read_ = true;
          return SendState::blocked;
        case TlsWire::Io::want_write:
          tls_wants_read_ = false;
          return SendState::blocked;
        case TlsWire::Io::closed:
        case TlsWire::Io::failed:
          return SendState::failed;
      }
    }
    if (out.since_yield >= kTlsYieldAfter) {
      out.since_yield = 0;
      return SendState::yielding;
    }
    if (!stage_tls(out)) {
      return SendState::failed;
    }
    if (wire.send_end == 0) {
      if (wire.sending.size() > kKeptChunk) {
        wire.sending = {};
      }
      return SendState::done;
    }
  }
}

// Gathers the answer's next bytes, in order: the head and the bytes in memory, the file's range
// (read, since a sealed record cannot be sent from the file), the constant tail, or the next
// decoded piece. Nothing gathered: the answer is out. False when the file no longer holds its
// bytes or a piece does not decode; the connection then closes short of the answer's end.
bool HttpConnection::stage_tls(Outgoing& out) {
  TlsWire& wire = *tls_;
  const std::uint64_t left = (out.in_memory() - out.sent) + (out.file_end - out.file_offset) +
                             (out.tail.size() - out.tail_sent);
  const std::size_t wanted = out.decoded ? kSealedChunk
                                         : static_cast<std::size_t>(std::min<std::uint64_t>(
                                               std::max<std::uint64_t>(left, 1), kSealedChunk));
  if (wire.sending.size() < wanted) {
    wire.sending.resize(wanted);
  }
  wire.send_at = 0;
  wire.send_end = 0;
  char* const buffer = wire.sending.data();
  const std::size_t size = wire.sending.size();
  const auto take = [&](std::string_view bytes) {
    const std::size_t n = std::min(bytes.size(), size - wire.send_end);
    std::memcpy(buffer + wire.send_end, bytes.data(), n);
    wire.send_end += n;
    return n;
  };
  for (;;) {
    while (out.sent < out.in_memory() && wire.send_end < size) {
      const asio::const_buffer part = out.unsent()[0];
      out.sent += take(std::string_view(static_cast<const char*>(part.data()), part.size()));
    }
    if (out.file_offset < out.file_end && wire.send_end < size) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(
          out.file_end - out.file_offset, size - wire.send_end));
      const std::optional<std::size_t> got =
          out.file.file->read_at(std::span(buffer + wire.send_end, count), out.file_offset);
      if (!got || *got == 0) {
        return false;  // shrank while sending: the length cannot be kept
      }
      wire.send_end += *got;
      out.file_offset += *got;
      out.since_yield += *got;
      if (out.file_offset == out.file_end) {
        // All read: the file goes now, as a client that has the answer may replace it at once.
        out.file = {};
        out.file_lease = {};
      }
    }
    if (out.file_offset == out.file_end) {
      while (out.tail_sent < out.tail.size() && wire.send_end < size) {
        out.tail_sent += take(out.tail.substr(out.tail_sent));
      }
    }
    if (wire.send_end > 0 || !out.decoded) {
      return true;
    }
    if (out.decoded->finished()) {
      out.decoded.reset();
      return true;
    }
    if (!next_decoded_piece(out)) {
      return false;
    }
  }
}

// The close_notify alert, before the sending side is shut; a client that does not take it is cut
// at the linger's bound.
asio::awaitable<void> HttpConnection::close_notify() {
  for (;;) {
    if (!socket_.is_open()) {
      co_return;
    }
    const TlsWire::Io io = tls_->close_notify();
    if (io == TlsWire::Io::done || !co_await wait_for_tls(io)) {
      co_return;
    }
  }
}

}  // namespace tollamo::http
