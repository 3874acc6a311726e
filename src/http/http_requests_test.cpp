// What the service makes of requests as they arrive on the wire: framing it refuses, the host
// a request names, and ranges of files.
#include <gtest/gtest.h>

#include <thread>

#include "http/host_check.hpp"
#include "http/http_server.hpp"
#include "http/http_test_site.hpp"

namespace tollamo::http {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class HttpRequestsTest : public SiteTest {};

TEST_F(HttpRequestsTest, RejectsBadRequestsAndCloses) {
  HttpLimits limits;
  limits.max_header_bytes = 2048;
  auto service = serve(false, limits);
  const std::pair<std::string, std::string> cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + std::string(4096, 'x') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-length: 0\r\ndate: "
       "<date>\r\nconnection: close\r\n\r\n"},
      {"GET /" + std::string(4096, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-length: 0\r\ndate: "
       "<date>\r\nconnection: close\r\n\r\n"},
      {"NOT HTTP AT ALL\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\ndate: <date>\r\nconnection: close\r\n\r\n"},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy",
       "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\ndate: <date>\r\nconnection: close\r\n\r\n"},
  };
  for (const auto& [request, head] : cases) {
    SCOPED_TRACE(request.substr(0, 40));
    Client client(service->port());
    ASSERT_TRUE(client.send(request));
    const std::optional<Response> response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(without_date(response->head), head);
    EXPECT_TRUE(client.closed_within(5s));
  }
}

TEST_F(HttpRequestsTest, DrainsSmallBodiesAndClosesAfterLargeOnes) {
  HttpLimits limits;
  limits.max_drained_body = 64 * 1024;
  auto service = serve(false, limits);

  Client drained(service->port());
  const std::string body(60 * 1024, 'b');
  ASSERT_TRUE(drained.send("PUT /data HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body + get("/PHOTO.JPG")));
  ASSERT_TRUE(drained.read_response());
  const std::optional<Response> after = drained.read_response();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "jpeg");

  // Declared too large: answered, then closed rather than read.
  Client declared(service->port());
  ASSERT_TRUE(
      declared.send("POST /data HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n"));
  std::optional<Response> response = declared.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "raw bytes");
  EXPECT_TRUE(declared.closed_within(5s));

  // Chunked past the limit: the same.
  Client chunked(service->port());
  std::string request =
      "POST /data HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    request += "8000\r\n" + std::string(0x8000, 'c') + "\r\n";
  }
  ASSERT_TRUE(chunked.send(request));
  response = chunked.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "raw bytes");
  EXPECT_TRUE(chunked.closed_within(5s));
}

// The head of an answer that ends its connection: the same head, saying so.
std::string closing(std::string head) {
  return head.substr(0, head.size() - 2) + "connection: close\r\n\r\n";
}

std::string chunked(std::string_view first_chunk_size) {
  return "POST /data HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
         std::string(first_chunk_size) + "\r\n" + std::string(1000, 'c');
}

// A client that is not told the connection ends may send its next request into a closed
// connection. A chunk larger than the server ever reads past is answered at once, like a body
// declared too large, not waited for until the request's time runs out.
TEST_F(HttpRequestsTest, SaysWhenItClosesAfterAnAnswer) {
  const std::string too_large = "Content-Length: 100000000\r\n\r\n" + std::string(1000, 'x');
  const std::string data_head = file_head("application/octet-stream", 9);
  const std::pair<std::string, std::string> cases[] = {
      {"POST /data HTTP/1.1\r\nHost: 127.0.0.1\r\n" + too_large, closing(data_head)},
      {"POST /data HTTP/1.0\r\nConnection: keep-alive\r\n" + too_large, closing(data_head)},
      {"POST /missing HTTP/1.1\r\nHost: 127.0.0.1\r\n" + too_large, closing(kNotFoundHead)},
      {"GET /data HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", closing(data_head)},
      {"GET /data HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n",
       closing("HTTP/1.1 403 Forbidden\r\ncontent-type: text/plain; charset=utf-8\r\n"
               "content-length: 63\r\ndate: <date>\r\n\r\n")},
      {chunked("800001"), closing(data_head)},
      {chunked("7fffffffffffffff"), closing(data_head)},
      {chunked("ffffffffffffffff"), closing(data_head)},
      {chunked("10000000000000000"), closing_head("HTTP/1.1 400 Bad Request")},
  };
  auto service = serve();
  for (const auto& [request, head] : cases) {
    SCOPED_TRACE(request.substr(0, request.find("\r\n\r\n")));
    Client client(service->port());
    ASSERT_TRUE(client.send(request));
    const std::optional<Response> response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(without_date(response->head), head);
    EXPECT_TRUE(client.closed_within(5s));
  }
}

// A graceful stop lets a request that is arriving finish; its answer is the last.
TEST_F(HttpRequestsTest, TheLastAnswerBeforeAStopSaysItCloses) {
  auto service = serve();
  Client idle(service->port());
  ASSERT_TRUE(idle.send(get("/PHOTO.JPG")));
  ASSERT_TRUE(idle.read_response());
  Client arriving(service->port());
  ASSERT_TRUE(arriving.send(
      "POST /data HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  std::optional<Response> response = arriving.read_response();
  ASSERT_TRUE(response);
  ASSERT_EQ(response->status, 100);  // the server is inside the request now
  ASSERT_EQ(service->close_listener().wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(idle.closed_within(5s));  // the stop has reached every connection
  ASSERT_TRUE(arriving.send("hello"));
  response = arriving.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(without_date(response->head), closing(file_head("application/octet-stream", 9)));
  EXPECT_EQ(response->body, "raw bytes");
  EXPECT_TRUE(arriving.closed_within(5s));
}

// Everything a small receive window lets through, and whether the connection then ended in
// order (false: reset). Most of a large answer is still on the server's side when the server
// has sent its last byte; a reset there throws it away.
std::pair<std::string, bool> read_through_small_window(std::uint16_t port,
                                                       std::string_view request) {
  asio::io_context context;
  tcp::socket socket(context);
  socket.open(tcp::v4());
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  bound_blocking_reads(socket);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  asio::write(socket, asio::buffer(request));
  std::string received;
  char buffer[4096];
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    received.append(buffer, n);
    if (ec) {
      return {received, ec == asio::error::eof};
    }
  }
}

TEST_F(HttpRequestsTest, AClientReadsTheWholeAnswerBeforeTheConnectionEnds) {
  constexpr std::size_t kSize = 4 * 1024 * 1024;
  big_file("big.bin", kSize);
  auto service = serve();
  // Declared too large to read past; sent in part, and never read by the server's answer.
  const std::string request =
      "POST /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Length: 100000000\r\n\r\n" +
      std::string(64 * 1024, 'x');
  const auto [received, orderly] = read_through_small_window(service->port(), request);
  const std::size_t body_start = received.find("\r\n\r\n") + 4;
  ASSERT_GT(body_start, 4u);
  EXPECT_EQ(without_date(received.substr(0, body_start)),
            closing(file_head("application/octet-stream", kSize)));
  EXPECT_EQ(received.size() - body_start, kSize);
  EXPECT_TRUE(orderly);
}

// A body whose length cannot be told must not be read as the next request (smuggling), and a
// broken chunk is a broken request like any other.
TEST_F(HttpRequestsTest, RefusesBodiesItCannotFrame) {
  const std::string body = "5\r\nhello\r\n0\r\n\r\n" + get("/data");
  const std::pair<std::string, std::string> cases[] = {
      {"Transfer-Encoding: gzip\r\n", closing_head("HTTP/1.1 501 Not Implemented")},
      {"Transfer-Encoding: xchunked\r\n", closing_head("HTTP/1.1 501 Not Implemented")},
      {"Transfer-Encoding: chunked, identity\r\n", closing_head("HTTP/1.1 501 Not Implemented")},
      {"Transfer-Encoding: gzip, chunked\r\n", closing_head("HTTP/1.1 501 Not Implemented")},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       closing_head("HTTP/1.1 501 Not Implemented")},
      {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n",
       closing_head("HTTP/1.1 400 Bad Request")},
      {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n",
       closing_head("HTTP/1.1 400 Bad Request")},
  };
  auto service = serve();
  for (const auto& [fields, head] : cases) {
    SCOPED_TRACE(fields);
    Client client(service->port());
    ASSERT_TRUE(
        client.send("POST /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n" + body));
    const std::optional<Response> response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(without_date(response->head), head);
    EXPECT_TRUE(client.closed_within(5s));  // and nothing more: the body was not a request
  }
  for (const std::string_view size : {"zz", "-1", "1000000000000000000", "5 5"}) {
    SCOPED_TRACE(size);
    Client client(service->port());
    ASSERT_TRUE(client.send(
        "POST /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
        std::string(size) + "\r\nhello\r\n0\r\n\r\n"));
    const std::optional<Response> response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(without_date(response->head), closing_head("HTTP/1.1 400 Bad Request"));
    EXPECT_TRUE(client.closed_within(5s));
  }
}

TEST_F(HttpRequestsTest, SkipsBlankLinesAndNeedsExactlyOneHost) {
  auto service = serve();
  Client kept(service->port());
  for (const std::string_view request : {"\r\nGET /data HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                         "\r\n\r\n\nGET /data HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                         "GET /data HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"}) {
    SCOPED_TRACE(request);
    ASSERT_TRUE(kept.send(request));
    const std::optional<Response> response = kept.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "raw bytes");
  }
  for (const std::string_view request :
       {"GET /data HTTP/1.1\r\n\r\n",
        "GET /data HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /data HTTP/1.0\r\nHost: 127.0.0.1\r\nHost: localhost\r\n\r\n"}) {
    SCOPED_TRACE(request);
    Client client(service->port());
    ASSERT_TRUE(client.send(request));
    const std::optional<Response> response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(without_date(response->head), closing_head("HTTP/1.1 400 Bad Request"));
    EXPECT_TRUE(client.closed_within(5s));
  }
}

// A page on some other name pointed at 127.0.0.1 must not read the folder through the browser.
TEST_F(HttpRequestsTest, AnswersOnlyHostNamesOfThisMachine) {
  const std::string text = "此地址不允许访问：请用 IP 地址或 localhost 打开";
  const std::string refused =
      "HTTP/1.1 403 Forbidden\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: " +
      std::to_string(text.size()) + "\r\ndate: <date>\r\n\r\n";
  auto service = serve();
  const std::string port = std::to_string(service->port());
  Client client(service->port());  // stays open through refusals
  const auto ask = [&client](std::string_view method, std::string_view host) {
    EXPECT_TRUE(client.send(std::string(method) +
                            " /index.html HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n"));
    return client.read_response(method == "HEAD");
  };
  const std::string refused_hosts[] = {"evil.example", "evil.example:" + port,
                                       "localhost.evil.example", "127.0.0.1.nip.io"};
  for (const std::string& host : refused_hosts) {
    SCOPED_TRACE(host);
    std::optional<Response> response = ask("GET", host);
    ASSERT_TRUE(response);
    EXPECT_EQ(without_date(response->head), refused);
    EXPECT_EQ(response->body, text);
    response = ask("HEAD", host);
    ASSERT_TRUE(response);
    EXPECT_EQ(without_date(response->head), refused);
  }
  std::vector<std::string> allowed = {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port,
                                      "app.localhost", "LOCALHOST"};
  if (!machine_host_name().empty()) {
    allowed.push_back(machine_host_name() + ":" + port);
    allowed.push_back(machine_host_name() + ".local");
  }
  for (const std::string& host : allowed) {
    SCOPED_TRACE(host);
    const std::optional<Response> response = ask("GET", host);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, kIndex);
  }
}

std::string ranged(std::string_view method, std::string_view target, std::string_view range) {
  return std::string(method) + " " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + std::string(range) + "\r\n\r\n";
}

std::string part_head(std::uint64_t first, std::uint64_t last, std::uint64_t size) {
  return "HTTP/1.1 206 Partial Content\r\ncontent-type: application/octet-stream\r\n"
         "cache-control: no-store\r\ncontent-range: bytes " +
         std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size) +
         "\r\ncontent-length: " + std::to_string(last - first + 1) + "\r\ndate: <date>\r\n\r\n";
}

// A video player on a phone asks for parts of a file and will not play without them.
TEST_F(HttpRequestsTest, AnswersOneRangeOfAFile) {
  const std::size_t size = large_.size();
  const std::string unsatisfiable =
      "HTTP/1.1 416 Range Not Satisfiable\r\ncontent-range: bytes */9\r\ncontent-length: "
      "0\r\ndate: <date>\r\n\r\n";
  struct Case {
    std::string request;
    std::string head;
    std::string body;
    bool head_only = false;
  };
  const Case cases[] = {
      {ranged("GET", "/large.bin", "bytes=0-9"), part_head(0, 9, size), large_.substr(0, 10)},
      {ranged("GET", "/large.bin", "bytes=-5"), part_head(size - 5, size - 1, size),
       large_.substr(size - 5)},
      // Past the part read before the answer starts: the rest goes out from the file.
      {ranged("GET", "/large.bin", "bytes=100000-"), part_head(100000, size - 1, size),
       large_.substr(100000)},
      {ranged("GET", "/large.bin", "bytes=20000-250000"), part_head(20000, 250000, size),
       large_.substr(20000, 230001)},
      {ranged("GET", "/large.bin", "bytes=16000-17000"), part_head(16000, 17000, size),
       large_.substr(16000, 1001)},
      {ranged("HEAD", "/large.bin", "bytes=10-19"), part_head(10, 19, size), "", true},
      {ranged("GET", "/data", "bytes=4-100"),
       "HTTP/1.1 206 Partial Content\r\ncontent-type: application/octet-stream\r\n"
       "cache-control: no-store\r\ncontent-range: bytes 4-8/9\r\ncontent-length: 5\r\n"
       "date: <date>\r\n\r\n",
       "bytes"},
      {ranged("GET", "/data", "bytes=9-"), unsatisfiable, ""},
      {ranged("HEAD", "/data", "bytes=-0"), unsatisfiable, "", true},
      // Several ranges or a malformed one: the whole file, exactly as without a range.
      {ranged("GET", "/data", "bytes=0-1,4-5"), file_head("application/octet-stream", 9),
       "raw bytes"},
      {ranged("GET", "/data", "bytes=x-"), file_head("application/octet-stream", 9), "raw bytes"},
      {ranged("POST", "/data", "bytes=0-1"), file_head("application/octet-stream", 9), "raw bytes"},
      {ranged("GET", "/missing", "bytes=0-1"), kNotFoundHead, ""},
      // An empty file has no part to send, but it is there: the whole of it, which is nothing.
      {ranged("GET", "/empty", "bytes=-1"), file_head("application/octet-stream", 0), ""},
      {ranged("GET", "/empty", "bytes=0-"), file_head("application/octet-stream", 0), ""},
      {ranged("HEAD", "/empty", "bytes=0-0"), file_head("application/octet-stream", 0), "", true},
  };
  dir_.write("site/empty", "");
  auto service = serve();
  Client client(service->port());
  const auto check_cases = [&](std::string_view round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(round) + ": " + c.request.substr(0, c.request.find('\r')) + " " +
                   c.request.substr(c.request.find("Range")));
      ASSERT_TRUE(client.send(c.request));
      const std::optional<Response> response = client.read_response(c.head_only);
      ASSERT_TRUE(response);
      EXPECT_EQ(without_date(response->head), c.head);
      EXPECT_TRUE(response->body == c.body);
    }
  };
  check_cases("read from the file");
  // Once a file has settled and is asked for again, its first bytes are answered from memory.
  std::this_thread::sleep_for(1100ms);
  for (const char* target : {"/large.bin", "/data"}) {
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(client.send(get(target)));
      ASSERT_TRUE(client.read_response());
    }
  }
  check_cases("first bytes kept");

  const std::string rewritten = pattern(size + 1).substr(1);  // same size, other bytes
  std::filesystem::resize_file(dir_.path() / "site/large.bin", 0);
  dir_.write("site/large.bin", rewritten);
  ASSERT_TRUE(client.send(ranged("GET", "/large.bin", "bytes=0-99")));
  std::optional<Response> response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->body == rewritten.substr(0, 100));
  ASSERT_TRUE(client.send(get("/large.bin")));
  response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->body == rewritten);
}

}  // namespace
}  // namespace tollamo::http
