// Which bytes of a file an answer carries and how they go out: status and headers, then either
// the whole body read beforehand and written with the head in one send, or the body sent from
// the file without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "site/byte_range.hpp"
#include "http/request_parser.hpp"
#include "http/response_head.hpp"

namespace tollamo::http {

// A body of at most this many bytes is read before the answer starts: it goes out with the head
// in one write, and a failing read still turns into a 404 before anything was promised. A
// longer body goes from the file alone: copying its start behind the head would cost the
// server a copy and the client a read from freshly written buffers instead of the page cache.
inline constexpr std::size_t kFirstPart = 16 * 1024;

struct FileSendPlan {
  HeadKind kind = HeadKind::file;  // file, file_part or range_not_satisfiable
  site::ByteRange part;                  // kind == file_part
  std::uint64_t content_length = 0;
  std::uint64_t body_offset = 0;  // where in the file the body starts
  std::uint64_t body_bytes = 0;   // bytes to send: none for HEAD, else content_length
  std::uint64_t with_head = 0;    // all of them when few enough, read first and sent with the head

  // Whether more body bytes follow the head's write at once. Only then may the head be held
  // back to share packets with them; held back with nothing to follow, it waits for a timer.
  bool more_follows() const { return with_head < body_bytes; }
  bool operator==(const FileSendPlan&) const = default;
};

// The part of a `size`-byte file that `head` asks for. Only GET and HEAD ask for parts; a
// request with several range fields or an "if-range" gets the whole file (this service sends
// no validators, so no "if-range" can match one).
site::RangeChoice requested_range(const RequestHead& head, std::uint64_t size);

// The answer to `head` for a file of `size` bytes; `whole_only`: a range asked for is ignored.
FileSendPlan plan_file_send(const RequestHead& head, std::uint64_t size, bool whole_only = false);

// The plan once reading the body sent with the head gave only `got` bytes (the file shrank
// after it was opened): the whole file as it now is, or nothing when a part was asked for,
// which can no longer be described truthfully.
std::optional<FileSendPlan> after_short_read(FileSendPlan plan, std::uint64_t got);

}  // namespace tollamo::http
