#include "http/response_head.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <string>
#include <thread>
#include <vector>

namespace tollamo::http {
namespace {

TEST(HttpDate, FormatsImfFixdate) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (const auto& [seconds, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(
        format_http_date(std::chrono::system_clock::time_point(std::chrono::seconds(seconds))),
        text);
  }
  EXPECT_EQ(current_http_date().size(), 29u);
}

// Each stopped server's loop thread ends after dating its answers. With the Windows toolchain
// a per-thread object that must be destroyed can have its storage freed first, and the heap
// breaks within a few thousand ended threads.
TEST(HttpDate, ThreadsThatEndAfterDatingAnswersLeaveTheHeapWhole) {
  const std::string today(current_http_date());
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::thread> threads;
    std::vector<std::string> dates(4);
    for (auto& date : dates) {
      threads.emplace_back([&date] { date = current_http_date(); });
    }
    for (auto& thread : threads) {
      thread.join();
    }
    for (const auto& date : dates) {
      ASSERT_EQ(date.size(), today.size());
      ASSERT_TRUE(date.ends_with(" GMT")) << date;
    }
  }
}

// Each row names only the options it sets; the others keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
TEST(WriteHead, WritesOnlyTheHeadersOfEachAnswer) {
  constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    HeadOptions options;
    std::string_view head;
  };
  const Case cases[] = {
      {{.kind = HeadKind::file, .content_type = "image/png", .content_length = 1234},
       "HTTP/1.1 200 OK\r\ncontent-type: image/png\r\ncache-control: no-store\r\n"
       "accept-ranges: bytes\r\ncontent-length: 1234\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "\r\n"},
      // An answer after which the connection closes says so.
      {{.kind = HeadKind::file, .content_type = "text/css", .content_length = 3, .closes = true},
       "HTTP/1.1 200 OK\r\ncontent-type: text/css\r\ncache-control: no-store\r\n"
       "accept-ranges: bytes\r\ncontent-length: 3\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "connection: close\r\n\r\n"},
      {{.kind = HeadKind::not_found, .closes = true},
       "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "connection: close\r\n\r\n"},
      {{.kind = HeadKind::moved_permanently, .location = "/docs/?v=2"},
       "HTTP/1.1 301 Moved Permanently\r\nlocation: /docs/?v=2\r\ncache-control: no-store\r\n"
       "content-length: 0\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {{.kind = HeadKind::listing},
       "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: 0\r\n"
       "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {{.kind = HeadKind::not_found, .keep_alive_http10 = true},
       "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "connection: keep-alive\r\n\r\n"},
      {{.kind = HeadKind::file_part,
        .content_type = "video/mp4",
        .content_length = 100,
        .part = {1000, 1099},
        .file_size = 5000},
       "HTTP/1.1 206 Partial Content\r\ncontent-type: video/mp4\r\ncache-control: no-store\r\n"
       "content-range: bytes 1000-1099/5000\r\ncontent-length: 100\r\n"
       "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {{.kind = HeadKind::range_not_satisfiable, .file_size = 5000},
       "HTTP/1.1 416 Range Not Satisfiable\r\ncontent-range: bytes */5000\r\ncontent-length: 0\r\n"
       "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {{.kind = HeadKind::host_refused, .content_length = 12},
       "HTTP/1.1 403 Forbidden\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 12\r\n"
       "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {{.kind = HeadKind::not_implemented},
       "HTTP/1.1 501 Not Implemented\r\ncontent-length: 0\r\ndate: Sun, 06 Nov 1994 08:49:37 "
       "GMT\r\nconnection: close\r\n\r\n"},
      {{.kind = HeadKind::unavailable, .keep_alive_http10 = true},
       "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\ndate: Sun, 06 Nov 1994 08:49:37 "
       "GMT\r\nconnection: close\r\n\r\n"},
      {{.kind = HeadKind::file,
        .content_type = "text/html",
        .content_length = 18446744073709551615u},
       "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\ncache-control: no-store\r\n"
       "accept-ranges: bytes\r\ncontent-length: 18446744073709551615\r\n"
       "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      // Text whose bytes are UTF-8; a precompressed file sent in its coding, whole or a part.
      {{.kind = HeadKind::file,
        .content_type = "text/plain",
        .content_length = 9,
        .charset_utf8 = true},
       "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\ncache-control: no-store\r\n"
       "accept-ranges: bytes\r\ncontent-length: 9\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {{.kind = HeadKind::file,
        .content_type = "application/wasm",
        .content_length = 70,
        .content_encoding = "br",
        .vary_accept_encoding = true},
       "HTTP/1.1 200 OK\r\ncontent-type: application/wasm\r\ncontent-encoding: br\r\n"
       "vary: accept-encoding\r\ncache-control: no-store\r\naccept-ranges: bytes\r\n"
       "content-length: 70\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {{.kind = HeadKind::file_part,
        .content_type = "text/javascript",
        .content_length = 10,
        .part = {0, 9},
        .file_size = 70,
        .content_encoding = "gzip",
        .vary_accept_encoding = true,
        .charset_utf8 = true},
       "HTTP/1.1 206 Partial Content\r\ncontent-type: text/javascript; charset=utf-8\r\n"
       "content-encoding: gzip\r\nvary: accept-encoding\r\ncache-control: no-store\r\n"
       "content-range: bytes 0-9/70\r\ncontent-length: 10\r\n"
       "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      // Decoded as it is sent: no ranges offered, and chunks instead of a length.
      {{.kind = HeadKind::file,
        .content_type = "application/wasm",
        .vary_accept_encoding = true,
        .decoded = true,
        .chunked = true},
       "HTTP/1.1 200 OK\r\ncontent-type: application/wasm\r\nvary: accept-encoding\r\n"
       "cache-control: no-store\r\ntransfer-encoding: chunked\r\n"
       "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {{.kind = HeadKind::file,
        .content_type = "text/css",
        .content_length = 5,
        .keep_alive_http10 = true,
        .vary_accept_encoding = true,
        .decoded = true},
       "HTTP/1.1 200 OK\r\ncontent-type: text/css\r\nvary: accept-encoding\r\n"
       "cache-control: no-store\r\ncontent-length: 5\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "connection: keep-alive\r\n\r\n"},
      {{.kind = HeadKind::undecodable},
       "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 0\r\n"
       "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      // Isolation goes on every kind of answer, last.
      {{.kind = HeadKind::not_found, .closes = true, .cross_origin_isolation = true},
       "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "connection: close\r\ncross-origin-opener-policy: same-origin\r\n"
       "cross-origin-embedder-policy: require-corp\r\n\r\n"},
      {{.kind = HeadKind::moved_permanently, .location = "/a/", .cross_origin_isolation = true},
       "HTTP/1.1 301 Moved Permanently\r\nlocation: /a/\r\ncache-control: no-store\r\n"
       "content-length: 0\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "cross-origin-opener-policy: same-origin\r\ncross-origin-embedder-policy: require-corp\r\n"
       "\r\n"},
  };
  std::string out = "left over";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 15));
    write_head(out, c.options, kDate);
    EXPECT_EQ(out, c.head);
  }
}

// The head is written into room made before it: the longest texts (a location of the header
// limit's size, long types and codings, the largest numbers, every optional line at once) fit,
// and a short head after a long one keeps nothing of it.
TEST(WriteHead, FitsItsLongestTexts) {
  constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";
  const std::string location = "/" + std::string(20 * 1024, 'l') + "/";
  const std::string type(300, 't');
  const std::string coding(300, 'c');
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::string out;
  write_head(out, {.kind = HeadKind::moved_permanently, .location = location}, kDate);
  EXPECT_EQ(out, "HTTP/1.1 301 Moved Permanently\r\nlocation: " + location +
                     "\r\ncache-control: no-store\r\ncontent-length: 0\r\ndate: " +
                     std::string(kDate) + "\r\n\r\n");
  write_head(out,
             {.kind = HeadKind::file_part,
              .content_type = type,
              .content_length = kMax,
              .part = {kMax - 1, kMax},
              .file_size = kMax,
              .keep_alive_http10 = true,
              .closes = true,
              .content_encoding = coding,
              .vary_accept_encoding = true,
              .charset_utf8 = true,
              .cross_origin_isolation = true},
             kDate);
  const std::string max = std::to_string(kMax);
  EXPECT_EQ(out, "HTTP/1.1 206 Partial Content\r\ncontent-type: " + type +
                     "; charset=utf-8\r\ncontent-encoding: " + coding +
                     "\r\nvary: accept-encoding\r\ncache-control: no-store\r\n"
                     "content-range: bytes " + std::to_string(kMax - 1) + "-" + max + "/" + max +
                     "\r\ncontent-length: " + max + "\r\ndate: " + std::string(kDate) +
                     "\r\nconnection: close\r\ncross-origin-opener-policy: same-origin\r\n"
                     "cross-origin-embedder-policy: require-corp\r\n\r\n");
  write_head(out, {.kind = HeadKind::not_found}, kDate);
  EXPECT_EQ(out, "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\ndate: " + std::string(kDate) +
                     "\r\n\r\n");
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace tollamo::http
