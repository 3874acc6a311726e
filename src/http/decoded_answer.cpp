// Answers with a precompressed file decoded on the fly, for a client that does not take its
// coding: preparing the answer (status, framing, the first piece) and sending the rest piece by
// piece. Part of HttpConnection; kept apart from the plain file's road.
#include <cstring>

#include "http/decoding_body.hpp"
#include "http/http_connection.hpp"
#include "http/text_sniff.hpp"

namespace tollamo::http {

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

}  // namespace

// The whole identity content as a 200, never a part: the bytes of a range would be those of the
// decoded content, which is not known before it is made. A content that fits in one piece goes
// with its length; a longer one in chunks, or, to an HTTP/1.0 client, which knows no chunks,
// with the length a first pass counted. A file that does not decode before the head is
// promised gets a 500; later, the connection closes before the answer's end.
Outgoing HttpConnection::prepare_decoded(const site::Answer& answer, HeadOptions options,
                                         KeptFile kept, BudgetLease file_lease) {
  const std::optional<Coding> coding = coding_named(answer.content_encoding);
  FileDecoder decoder(*coding, kept.file, kept.size);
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
  // HTTP/1.0 knows no chunks: the length comes from a first pass.
  std::optional<std::uint64_t> length;
  if (framing == DecodedBody::Framing::plain) {
    FileDecoder counter(*coding, kept.file, kept.size);
    if (first_part_.size() < kFirstPart) {
      first_part_.resize(kFirstPart);
    }
    length = decoded_length(counter, first_part_);
    if (!length) {
      return with_head(refused);
    }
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
      } else if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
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
    if (!out.decoded->decode_next()) {
      return SendState::failed;
    }
    out.head.clear();
    out.body = out.decoded->wire();
    out.sent = 0;
    out.since_yield += out.body.size();
  }
}

}  // namespace tollamo::http
