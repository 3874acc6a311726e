#include "http/http_server.hpp"

#include <gtest/gtest.h>

#include <map>

#include "http/http_test_site.hpp"

namespace tollamo::http {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class HttpServerTest : public SiteTest {};

TEST_F(HttpServerTest, AnswersEveryMethodWithExactHeaders) {
  const std::string listing =
      "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>目录列表 "
      "/sub/</title><style>body{font-family:-apple-system,sans-serif;max-width:640px;margin:"
      "48px auto;}li{line-height:1.9}</style></head><body><h2>目录列表：/sub/</h2><ul><li><a "
      "href=\"/sub/a.txt\">a.txt</a></li></ul></body></html>";
  struct Case {
    std::string request;
    std::string head;
    std::string body;
  };
  const Case cases[] = {
      {get("/"), file_head("text/html", kIndex.size()), std::string(kIndex)},
      {get("/index.html?v=3"), file_head("text/html", kIndex.size()), std::string(kIndex)},
      {get("/data"), file_head("application/octet-stream", 9), "raw bytes"},
      {get("/PHOTO.JPG"), file_head("image/jpeg", 4), "jpeg"},
      {get("/large.bin"), file_head("application/octet-stream", large_.size()), large_},
      {get("/missing"), kNotFoundHead, ""},
      {get("/sub/"),
       "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: " +
           std::to_string(listing.size()) + "\r\ndate: <date>\r\n\r\n",
       listing},
      {"POST /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nx=1&y",
       file_head("text/html", kIndex.size()), std::string(kIndex)},
      {get("/index.html", "DELETE"), file_head("text/html", kIndex.size()), std::string(kIndex)},
      {get("/index.html", "OPTIONS"), file_head("text/html", kIndex.size()), std::string(kIndex)},
      {get("/index.html", "BREW"), file_head("text/html", kIndex.size()), std::string(kIndex)},
  };
  auto service = serve();
  Client client(service->port());  // one kept-alive connection for all of them
  ASSERT_TRUE(client.connected());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find('\r')));
    ASSERT_TRUE(client.send(c.request));
    const std::optional<Response> response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(without_date(response->head), c.head);
    EXPECT_EQ(response->body, c.body);
  }
}

TEST_F(HttpServerTest, HeadSendsTheGetHeadersWithoutBody) {
  auto service = serve();
  Client client(service->port());
  for (const std::string_view target : {"/large.bin", "/index.html", "/missing", "/sub"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(client.send(get(target)));
    const std::optional<Response> with_body = client.read_response();
    ASSERT_TRUE(client.send(get(target, "HEAD")));
    const std::optional<Response> head_only = client.read_response(/*head_request=*/true);
    ASSERT_TRUE(with_body && head_only);
    EXPECT_EQ(without_date(head_only->head), without_date(with_body->head));
  }
  // Had any body bytes followed a HEAD answer, this would read them instead.
  ASSERT_TRUE(client.send(get("/data")));
  const std::optional<Response> next = client.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "raw bytes");
}

// The head of a file answer is held back only while body bytes follow at once; a HEAD answer
// held back for a body that never comes waits at least 200 ms for the system's timer. A large
// body follows its head in a send of its own, which must release the head too. A busy machine
// can slow any one answer, never speed one up: so the fastest of ten is what tells.
TEST_F(HttpServerTest, HeadAnswersAreNotHeldBack) {
  using Clock = std::chrono::steady_clock;
  auto service = serve();
  Client client(service->port());
  std::map<std::string, Clock::duration> fastest;
  for (int i = 0; i < 10; ++i) {
    for (const std::string_view method : {"HEAD", "GET"}) {
      for (const std::string_view target : {"/large.bin", "/data"}) {
        const auto start = Clock::now();
        ASSERT_TRUE(client.send(get(target, method)));
        const std::optional<Response> response = client.read_response(method == "HEAD");
        ASSERT_TRUE(response);
        ASSERT_EQ(response->status, 200);
        const std::string key = std::string(method) + " " + std::string(target);
        const Clock::duration took = Clock::now() - start;
        fastest[key] = fastest.contains(key) ? std::min(fastest[key], took) : took;
      }
    }
  }
  for (const auto& [key, took] : fastest) {
    EXPECT_LT(took, 200ms) << key;
  }
}

TEST_F(HttpServerTest, AnswersPipelinedRequestsInOrder) {
  auto service = serve();
  Client client(service->port());
  ASSERT_TRUE(
      client.send(get("/index.html") +
                  "POST /data HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5\r\nhello\r\n0\r\n\r\n" +
                  get("/data", "HEAD") + get("/missing") + get("/PHOTO.JPG")));
  const std::pair<int, std::string> expected[] = {
      {200, std::string(kIndex)}, {200, "raw bytes"}, {200, ""}, {404, ""}, {200, "jpeg"}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const std::optional<Response> response = client.read_response(/*head_request=*/i == 2);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, expected[i].first);
    EXPECT_EQ(response->body, expected[i].second);
  }
}

TEST_F(HttpServerTest, TraversalNeverLeavesTheRoot) {
  auto service = serve(/*spa=*/true);
  Client client(service->port());
  for (const std::string_view target :
       {"/../secret.txt", "/..%2F..%2Fsecret.txt", "/..%5C..%5Csecret.txt",
        "/a%5C..%5C..%5Csecret.txt", "/C:%5Cwindows%5Cwin.ini", "/%2e%2e/secret.txt",
        "/sub/../../secret.txt", "/secret.txt%00", "http://test/../secret.txt"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(client.send(get(target)));
    const std::optional<Response> response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body.find(kSecret), std::string::npos);
  }
}

TEST_F(HttpServerTest, FallbackServesTheRootHomePageButNeverForFolders) {
  auto service = serve(/*spa=*/true);
  Client client(service->port());
  ASSERT_TRUE(client.send(get("/app/route/logo.png")));
  std::optional<Response> response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(without_date(response->head), file_head("text/html", kIndex.size()));
  EXPECT_EQ(response->body, kIndex);

  ASSERT_TRUE(client.send(get("/sub/")));
  response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_NE(response->body.find("<a href=\"/sub/a.txt\">"), std::string::npos);
}

// Each answer shows the file as it is at that moment, even on one kept-alive connection; and a
// client that has an answer may replace the file at once (Windows refuses that while the server
// still has the file open). Small files go out from memory, larger ones partly from the file.
TEST_F(HttpServerTest, SeesEveryChangeOfAFile) {
  auto service = serve();
  // Two connections take turns: the server keeps files open for all of its connections.
  Client first(service->port());
  Client second(service->port());
  for (const std::size_t size : {std::size_t{4}, std::size_t{200 * 1024}}) {
    SCOPED_TRACE(size);
    const auto text = [size](char c) { return std::string(size, c); };
    const auto file = dir_.write("site/changing.txt", text('a'));
    int turn = 0;
    const auto fetch = [&] {
      Client& client = ++turn % 2 ? first : second;
      EXPECT_TRUE(client.send(get("/changing.txt")));
      const std::optional<Response> response = client.read_response();
      return response ? std::to_string(response->status) + " " + response->body : "none";
    };
    EXPECT_EQ(fetch(), "200 " + text('a'));
    EXPECT_EQ(fetch(), "200 " + text('a'));
    std::filesystem::resize_file(file, 0);  // rewritten in place, same size, same name
    dir_.write("site/changing.txt", text('b'));
    EXPECT_EQ(fetch(), "200 " + text('b'));
    dir_.write("site/replacement.txt", text('c'));
    std::filesystem::rename(dir_.path() / "site/replacement.txt", file);
    EXPECT_EQ(fetch(), "200 " + text('c'));
    dir_.write("site/changing.txt", "longer now" + text('d'));
    EXPECT_EQ(fetch(), "200 longer now" + text('d'));
    std::filesystem::remove(file);
    EXPECT_EQ(fetch(), "404 ");
  }
}

TEST_F(HttpServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  auto service = serve();
  Client once(service->port());
  ASSERT_TRUE(once.send("GET /data HTTP/1.0\r\n\r\n"));
  std::optional<Response> response = once.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(without_date(response->head), file_head("application/octet-stream", 9));
  EXPECT_TRUE(once.closed_within(5s));

  Client kept(service->port());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(kept.send("GET /data HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    response = kept.read_response();
    ASSERT_TRUE(response);
    EXPECT_NE(response->head.find("\r\nconnection: keep-alive\r\n"), std::string::npos);
  }
}

TEST_F(HttpServerTest, ShutdownFreesThePortAndFinishesDownloads) {
  const std::size_t big_size = 64 * 1024 * 1024;
  std::filesystem::resize_file(dir_.write("site/big.bin", ""), big_size);
  auto service = serve();
  const std::uint16_t port = service->port();

  Client downloading(port);
  ASSERT_TRUE(downloading.send(get("/big.bin")));
  const std::optional<Response> head = downloading.read_response(/*head_request=*/true);
  ASSERT_TRUE(head);
  ASSERT_EQ(head->status, 200);
  ASSERT_EQ(downloading.read_bytes(1024), 1024u);  // the rest waits in the socket buffers
  Client idle(port);
  ASSERT_TRUE(idle.send(get("/data")));
  ASSERT_TRUE(idle.read_response());

  ASSERT_EQ(service->close_listener().wait_for(testing_support::kWait), std::future_status::ready);
  // The listening socket is closed now: nobody is accepted, and the port can be bound again.
  Client refused(port);
  EXPECT_FALSE(refused.connected() && refused.send(get("/")) && refused.read_response());
  {
    testing_support::asio::io_context other;
    boost::system::error_code ec;
    testing_support::tcp::acceptor again(other);
    const testing_support::tcp::endpoint endpoint(testing_support::asio::ip::address_v4::loopback(),
                                                  port);
    again.open(endpoint.protocol(), ec);
    again.set_option(testing_support::tcp::acceptor::reuse_address(true), ec);
    again.bind(endpoint, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  EXPECT_TRUE(idle.closed_within(5s));

  std::future<void> finished = service->wait_finished();
  EXPECT_EQ(finished.wait_for(200ms), std::future_status::timeout);  // still downloading
  EXPECT_EQ(downloading.read_bytes(big_size - 1024), big_size - 1024);
  EXPECT_TRUE(downloading.closed_within(5s));
  EXPECT_EQ(finished.wait_for(testing_support::kWait), std::future_status::ready);
  // Asking again is harmless.
  EXPECT_EQ(service->close_listener().wait_for(testing_support::kWait), std::future_status::ready);
}

}  // namespace
}  // namespace tollamo::http
