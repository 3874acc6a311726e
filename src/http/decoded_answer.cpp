// Answers with a precompressed file decoded on the fly, for a client that does not take its
// coding: preparing the answer (status, framing, the first piece) and sending the rest piece by
// piece. Part of HttpConnection; kept apart from the plain file's road.
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "http/decoding_body.hpp"
#include "http/http_connection.hpp"
#include "http/text_sniff.hpp"

namespace tollamo::http {

namespace asio = boost::asio;

namespace {

// Decoding costs far more per byte than sending: other connections get their turn this often.
constexpr std::uint64_t kDecodedYieldAfter = 1024 * 1024;

// The decoded length, by reading the whole content once; nothing when it does not decode.
std::optional<std::uint64_t> decoded_length(FileDecoder& decoder, std::span<char> scratch) {
  std::uint64_t length = 0;
  while (!decoder.at_end()) {
    const std::optional<std::size_t> got = decoder.read(scratch);
    if (!got) {
      return std::nullopt;
    }
    length += *got;
  }
  return length;
}

DecodingRoom& decoding_room(const HttpLimits& limits) {
  return limits.decoding_room != nullptr ? *limits.decoding_room : DecodingRoom::process();
}

// The wait for room, on the connection's loop: a timer that ends early when the room is given.
struct RoomWait {
  explicit RoomWait(const asio::any_io_executor& ex) : signal(ex) {}
  asio::steady_timer signal;
  std::atomic<bool> granted{false};
};

// Ends a wait however the coroutine ends, giving back room that came too late to be used.
class WaitTicket {
 public:
  WaitTicket(DecodingRoom& room, std::uint64_t ticket, std::uint64_t bytes)
      : room_(room), ticket_(ticket), bytes_(bytes) {}
  WaitTicket(const WaitTicket&) = delete;
  WaitTicket& operator=(const WaitTicket&) = delete;
  ~WaitTicket() {
    if (ticket_ != 0 && room_.end_wait(ticket_)) {
      room_.give_back(bytes_);
    }
  }
  // The room, when it was given.
  RoomLease end() {
    const bool got = room_.end_wait(std::exchange(ticket_, 0));
    return got ? RoomLease(room_, bytes_) : RoomLease();
  }

 private:
  DecodingRoom& room_;
  std::uint64_t ticket_;
  std::uint64_t bytes_;
};

}  // namespace

// A decoder holds up to its window for as long as its answer goes out, so the process's
// decoders share a fixed room. Without room now, the answer waits for it (the head is not
// written yet); see wait_for_decoding_room.
Outgoing HttpConnection::prepare_decoded(const site::Answer& answer, HeadOptions options,
                                         KeptFile kept, BudgetLease file_lease) {
  const Coding coding = *coding_named(answer.content_encoding);
  const std::uint64_t charge = decoding_charge(coding, *kept.file, kept.size);
  RoomLease room = RoomLease::take(decoding_room(shared_->limits), charge);
  if (!room.held()) {
    Outgoing out;
    out.waiting = std::make_unique<WaitingDecode>(
        WaitingDecode{&answer, options, std::move(kept), std::move(file_lease), charge});
    return out;
  }
  return decoded_with_room(answer, options, std::move(kept), std::move(file_lease),
                           std::move(room));
}

// Waits, up to the limit, for the room of an answer that found none, in turn with the other
// answers waiting in the process; then prepares it, or answers 503 and closes as other
// shortages do.
asio::awaitable<void> HttpConnection::wait_for_decoding_room(Outgoing& out) {
  const std::unique_ptr<WaitingDecode> waiting = std::move(out.waiting);
  DecodingRoom& room = decoding_room(shared_->limits);
  before_send_wait();
  const auto wait = std::make_shared<RoomWait>(socket_.get_executor());
  wait->signal.expires_after(shared_->limits.decoding_wait);
  WaitTicket ticket(room, room.wait(waiting->charge, [weak = std::weak_ptr(wait),
                                                      ex = socket_.get_executor()] {
    if (const auto w = weak.lock()) {
      w->granted = true;
      asio::post(ex, [weak] {
        if (const auto w = weak.lock()) {
          w->signal.cancel();
        }
      });
    }
  }), waiting->charge);
  if (!wait->granted) {
    co_await wait->signal.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  RoomLease lease = ticket.end();
  if (lease.held() && socket_.is_open()) {
    out = decoded_with_room(*waiting->answer, waiting->options, std::move(waiting->kept),
                            std::move(waiting->file_lease), std::move(lease));
    co_return;
  }
  HeadOptions busy;
  busy.kind = HeadKind::unavailable;
  out = with_head(busy);
  out.closes = true;
}

// The whole identity content as a 200, never a part: the bytes of a range would be those of the
// decoded content, which is not known before it is made. A content that fits in one piece goes
// with its length; a longer one in chunks, or, to an HTTP/1.0 client, which knows no chunks,
// with the length a first pass counted. A file that does not decode before the head is
// promised gets a 500; later, the connection closes before the answer's end.
Outgoing HttpConnection::decoded_with_room(const site::Answer& answer, HeadOptions options,
                                           KeptFile kept, BudgetLease file_lease,
                                           RoomLease room) {
  const Coding coding = *coding_named(answer.content_encoding);
  FileDecoder decoder(coding, kept.file, kept.size, std::move(room));
  options.kind = HeadKind::file;
  options.content_type = answer.content_type;
  options.vary_accept_encoding = true;
  options.decoded = true;
  if (answer.charset_from_bytes) {
    options.charset_utf8 =
        starts_as_utf8_text(kept.file, kept.size, answer.content_encoding, first_part_);
  }
  const DecodedBody::Framing framing =
      head_.version >= 11 ? DecodedBody::Framing::chunked : DecodedBody::Framing::plain;
  HeadOptions refused = options;
  refused.kind = HeadKind::undecodable;
  refused.content_length = 0;
  refused.chunked = false;
  // HTTP/1.0 knows no chunks: the length comes from a first pass, with the same decoder.
  std::optional<std::uint64_t> length;
  if (framing == DecodedBody::Framing::plain) {
    if (first_part_.size() < kFirstPart) {
      first_part_.resize(kFirstPart);
    }
    length = decoded_length(decoder, first_part_);
    if (!length) {
      return with_head(refused);
    }
    decoder.restart();
  }
  auto body =
      std::make_unique<DecodedBody>(std::move(decoder), framing, std::move(file_lease), length);
  if (!body->decode_next()) {
    return with_head(refused);
  }
  if (body->finished()) {
    // All of it in one piece: with its length, from memory, and the file goes now.
    options.content_length = body->piece().size();
    Outgoing out = with_head(options);
    if (!head_.is_head) {
      out.read = std::move(first_part_);
      out.read.resize(kFirstPart);
      std::memcpy(out.read.data(), body->piece().data(), body->piece().size());
      out.body = std::string_view(out.read.data(), body->piece().size());
    }
    return out;
  }
  if (length) {
    options.content_length = *length;
  } else {
    options.chunked = true;
  }
  Outgoing out = with_head(options);
  if (!head_.is_head) {
    out.body = body->wire();
    out.decoded = std::move(body);
  }
  return out;
}

// The rest of a decoded answer: each piece decoded once the one before it has gone. A piece that
// does not decode fails the send, and the connection closes without the answer's end, so the
// client sees it cut short rather than whole.
HttpConnection::SendState HttpConnection::send_decoded(Outgoing& out) {
  for (;;) {
    while (out.sent < out.in_memory()) {
      boost::system::error_code ec;
      const std::size_t n = socket_.send(out.unsent(), 0, ec);
      if (!ec) {
        out.sent += n;
      } else if (ec == asio::error::would_block || ec == asio::error::try_again) {
        return SendState::blocked;
      } else {
        return SendState::failed;
      }
    }
    if (out.decoded->finished()) {
      out.decoded.reset();
      return SendState::done;
    }
    if (out.since_yield >= kDecodedYieldAfter) {
      out.since_yield = 0;
      return SendState::yielding;
    }
    if (!next_decoded_piece(out)) {
      return SendState::failed;
    }
  }
}

// Decodes the next piece into `out`'s body, in place of what went before; false when it does not
// decode.
bool HttpConnection::next_decoded_piece(Outgoing& out) {
  if (!out.decoded->decode_next()) {
    return false;
  }
  out.head.clear();
  out.body = out.decoded->wire();
  out.sent = 0;
  out.since_yield += out.body.size();
  return true;
}

}  // namespace tollamo::http
