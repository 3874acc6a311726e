#include "http/response_head.hpp"

#include <gtest/gtest.h>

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

TEST(WriteHead, WritesOnlyTheHeadersOfEachAnswer) {
  constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    HeadOptions options;
    std::string_view head;
  };
  const Case cases[] = {
      {{HeadKind::file, "image/png", 1234, {}, 0, false, false, {}},
       "HTTP/1.1 200 OK\r\ncontent-type: image/png\r\ncache-control: no-store\r\n"
       "accept-ranges: bytes\r\ncontent-length: 1234\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "\r\n"},
      // An answer after which the connection closes says so.
      {{HeadKind::file, "text/css", 3, {}, 0, false, true, {}},
       "HTTP/1.1 200 OK\r\ncontent-type: text/css\r\ncache-control: no-store\r\n"
       "accept-ranges: bytes\r\ncontent-length: 3\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "connection: close\r\n\r\n"},
      {{HeadKind::not_found, {}, 0, {}, 0, false, true, {}},
       "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "connection: close\r\n\r\n"},
      {{HeadKind::moved_permanently, {}, 0, {}, 0, false, false, "/docs/?v=2"},
       "HTTP/1.1 301 Moved Permanently\r\nlocation: /docs/?v=2\r\ncache-control: no-store\r\n"
       "content-length: 0\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {{HeadKind::listing, {}, 0, {}, 0, false, false, {}},
       "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: 0\r\n"
       "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {{HeadKind::not_found, {}, 0, {}, 0, true, false, {}},
       "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "connection: keep-alive\r\n\r\n"},
      {{HeadKind::file_part, "video/mp4", 100, {1000, 1099}, 5000, false, false, {}},
       "HTTP/1.1 206 Partial Content\r\ncontent-type: video/mp4\r\ncache-control: no-store\r\n"
       "content-range: bytes 1000-1099/5000\r\ncontent-length: 100\r\n"
       "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {{HeadKind::range_not_satisfiable, {}, 0, {}, 5000, false, false, {}},
       "HTTP/1.1 416 Range Not Satisfiable\r\ncontent-range: bytes */5000\r\ncontent-length: 0\r\n"
       "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {{HeadKind::host_refused, {}, 12, {}, 0, false, false, {}},
       "HTTP/1.1 403 Forbidden\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 12\r\n"
       "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {{HeadKind::not_implemented, {}, 0, {}, 0, false, false, {}},
       "HTTP/1.1 501 Not Implemented\r\ncontent-length: 0\r\ndate: Sun, 06 Nov 1994 08:49:37 "
       "GMT\r\nconnection: close\r\n\r\n"},
      {{HeadKind::unavailable, {}, 0, {}, 0, true, false, {}},
       "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\ndate: Sun, 06 Nov 1994 08:49:37 "
       "GMT\r\nconnection: close\r\n\r\n"},
      {{HeadKind::file, "text/html", 18446744073709551615u, {}, 0, false, false, {}},
       "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\ncache-control: no-store\r\n"
       "accept-ranges: bytes\r\ncontent-length: 18446744073709551615\r\n"
       "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
  };
  std::string out = "left over";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 15));
    write_head(out, c.options, kDate);
    EXPECT_EQ(out, c.head);
  }
}

}  // namespace
}  // namespace tollamo::http
