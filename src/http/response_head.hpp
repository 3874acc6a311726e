// The status line and header block of every answer, written exactly: lower-case names, in a
// fixed order, and nothing the answer does not call for.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "site/byte_range.hpp"

namespace tollamo::http {

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(std::chrono::system_clock::time_point when);

// The current date text, formatted once per second per thread. Valid until the next call on the
// same thread.
std::string_view current_http_date();

enum class HeadKind {
  file,                     // 200, content-type, cache-control: no-store, accept-ranges
  file_part,                // 206, as file plus content-range
  range_not_satisfiable,    // 416, content-range with the file size only
  listing,                  // 200, content-type text/html; charset=utf-8
  moved_permanently,        // 301, location, cache-control: no-store
  not_found,                // 404, no content-type
  host_refused,             // 403, content-type text/plain; charset=utf-8
  forbidden,                // 403, closes
  bad_request,              // 400, closes
  header_fields_too_large,  // 431, closes
  not_implemented,          // 501, closes
  unavailable,              // 503, closes
  undecodable,              // 500, a precompressed file whose bytes do not decode
};

struct HeadOptions {
  HeadKind kind = HeadKind::not_found;
  std::string_view content_type;  // kind == file or file_part
  std::uint64_t content_length = 0;
  site::ByteRange part;               // kind == file_part
  std::uint64_t file_size = 0;  // kind == file_part or range_not_satisfiable
  // An HTTP/1.0 client keeps the connection only when told so.
  bool keep_alive_http10 = false;
  // The connection closes after this answer although the client could expect it to stay open
  // (HTTP/1.1, or HTTP/1.0 that asked to keep it): the answer says so.
  bool closes = false;
  std::string_view location;  // kind == moved_permanently
  bool offers_ranges = true;   // kind == file: says "accept-ranges: bytes"
  // Precompressed files (kind == file or file_part): the coding the body is in, and that the
  // answer depends on the request's accept-encoding (also when it is sent decoded).
  std::string_view content_encoding;
  bool vary_accept_encoding = false;
  bool charset_utf8 = false;  // "; charset=utf-8" after content_type
  // kind == file, decoded as it is sent: no ranges are offered, and `chunked` frames the body
  // in chunks instead of giving its length.
  bool decoded = false;
  bool chunked = false;
  // Any kind: the opener and embedder policies that make the page cross-origin isolated.
  bool cross_origin_isolation = false;
};

// Replaces `out` with the head (status line, headers, blank line); `out` keeps its capacity.
void write_head(std::string& out, const HeadOptions& options, std::string_view date);

}  // namespace tollamo::http
