/*
 * Drives a running service over TCP sockets with hand-written HTTP text and compares what comes
 * back, mostly byte for byte. The fixture builds a small folder tree, a test starts a service on
 * it, and clients then connect to that service's port. Many tests send several requests over one
 * connection on purpose: an answer that is too long, or a request body left unread, then upsets
 * the next exchange. Later tests lower the limits or take away descriptors to provoke timeouts,
 * shutdown and accept failures.
 */
#include "server/http_server.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "server/http_test_client.hpp"
#include "server/test_folder.hpp"

namespace tollamo::server {
namespace {

using namespace std::chrono_literals;
using testing_support::Client;
using testing_support::Response;
using testing_support::ServiceRunner;
using testing_support::TestFolder;
using testing_support::without_date;

constexpr std::string_view kIndex = "<p>home</p>";
// Content of a file beside the served folder, not in it; finding it in an answer body means a path
// escaped the root.
constexpr std::string_view kSecret = "TOP SECRET";

// Bytes that vary from place to place, so missing or misplaced data fails the comparison. For i =
// 1 the value is 7919 >> 5 = 247, for i = 2 it is 494, which the cast cuts to the byte 238. The
// sequence repeats after 8192 bytes, since only the product modulo 8192 reaches the result.
std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = static_cast<char>((i * 7919) >> 5);
  }
  return data;
}

// The exact head expected for a file: field order and the lower-case names count too. The date
// changes from run to run, so "<date>" stands in its place, matching what without_date() leaves in
// a received head.
std::string file_head(std::string_view type, std::size_t length) {
  return "HTTP/1.1 200 OK\r\ncontent-type: " + std::string(type) +
         "\r\ncache-control: no-store\r\ncontent-length: " + std::to_string(length) +
         "\r\ndate: <date>\r\n\r\n";
}

// No content-type or cache-control here, unlike a file's head. The explicit zero length tells the
// client where the answer ends, so the connection can carry another request.
const std::string kNotFoundHead =
    "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\ndate: <date>\r\n\r\n";

std::string get(std::string_view target, std::string_view method = "GET") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n\r\n";
}

class HttpServerTest : public ::testing::Test {
 protected:
  // The names matter to the cases: "data" has no extension, "PHOTO.JPG" has one in capitals, and
  // "sub" has no index.html, so asking for it gives a listing. large.bin is 307200 bytes.
  void SetUp() override {
    root_ = dir_.folder("site");
    dir_.write("secret.txt", kSecret);
    dir_.write("site/index.html", kIndex);
    dir_.write("site/data", "raw bytes");
    dir_.write("site/PHOTO.JPG", "jpeg");
    dir_.write("site/sub/a.txt", "a");
    large_ = pattern(300 * 1024);
    dir_.write("site/large.bin", large_);
  }

  // Tests keep the result in a local variable, so the service is gone before the fixture's members
  // are destroyed. Clients are declared after it, or in an inner scope, and go first.
  std::unique_ptr<ServiceRunner> serve(bool spa = false, const HttpLimits& limits = {}) {
    return std::make_unique<ServiceRunner>(make_serve_state(root_.string(), "", spa), limits);
  }

  TestFolder dir_;
  std::filesystem::path root_;
  std::string large_;
};

TEST_F(HttpServerTest, AnswersEveryMethodWithExactHeaders) {
  // The listing is compared whole, so any change to the page's markup or style must be repeated
  // here. Its expected content-length comes from size(), which counts bytes; the Chinese
  // characters take several each.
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
  // The order is part of the test, because the cases share a connection. If the five body bytes of
  // the POST were left unread, the next request line would begin with "x=1&yDELETE". Even the
  // made-up method BREW gets the file, just as GET does.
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
      {"POST /index.html HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nx=1&y",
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
    // A missing answer ends the test, since every later read on this connection would be out of
    // step.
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
    // The head announces the length of a body that never comes; the flag keeps the client from
    // waiting for it.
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

TEST_F(HttpServerTest, AnswersPipelinedRequestsInOrder) {
  auto service = serve();
  Client client(service->port());
  // Everything goes out in one send, before any answer is read. The chunked body has to be
  // consumed up to its closing zero chunk, or the HEAD request behind it would not be found.
  ASSERT_TRUE(client.send(get("/index.html") +
                          "POST /data HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5\r\nhello\r\n0\r\n\r\n" +
                          get("/data", "HEAD") + get("/missing") + get("/PHOTO.JPG")));
  const std::pair<int, std::string> expected[] = {
      {200, std::string(kIndex)}, {200, "raw bytes"}, {200, ""}, {404, ""}, {200, "jpeg"}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    // Index 2 is the HEAD request: status 200 with an empty body, although its head carries a
    // length.
    const std::optional<Response> response = client.read_response(/*head_request=*/i == 2);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, expected[i].first);
    EXPECT_EQ(response->body, expected[i].second);
  }
}

TEST_F(HttpServerTest, TraversalNeverLeavesTheRoot) {
  auto service = serve(/*spa=*/true);
  Client client(service->port());
  // The targets hide the climb behind encoded slashes (%2F), backslashes (%5C), dots (%2e), a
  // trailing NUL (%00) or an absolute URL. The status is left open, because with the fallback on
  // an unknown path may get the home page; only the secret must not appear.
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
  // Nothing exists at this path, and its image extension does not exempt it: the answer is the
  // root index.html with status 200.
  ASSERT_TRUE(client.send(get("/app/route/logo.png")));
  std::optional<Response> response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(without_date(response->head), file_head("text/html", kIndex.size()));
  EXPECT_EQ(response->body, kIndex);

  // An existing folder without an index.html still shows its listing, even with the fallback on.
  ASSERT_TRUE(client.send(get("/sub")));
  response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_NE(response->body.find("<a href=\"/sub/a.txt\">"), std::string::npos);
}

// Each answer shows the file as it is at that moment, even on one kept-alive connection.
TEST_F(HttpServerTest, SeesEveryChangeOfAFile) {
  auto service = serve();
  Client client(service->port());
  const auto file = dir_.write("site/changing.txt", "aaaa");
  // Puts status and body into one string, so "404 " with its trailing space means an empty body.
  // It checks with EXPECT because ASSERT may only be used in functions that return void.
  const auto fetch = [&client] {
    EXPECT_TRUE(client.send(get("/changing.txt")));
    const std::optional<Response> response = client.read_response();
    return response ? std::to_string(response->status) + " " + response->body : "none";
  };
  EXPECT_EQ(fetch(), "200 aaaa");
  std::filesystem::resize_file(file, 0);  // rewritten in place, same size, same name
  dir_.write("site/changing.txt", "bbbb");
  EXPECT_EQ(fetch(), "200 bbbb");
  // The rename puts a different file of equal size under the old name. A handle kept open from the
  // last answer would still read "bbbb", so comparing sizes is not enough to notice.
  dir_.write("site/replacement.txt", "cccc");
  std::filesystem::rename(dir_.path() / "site/replacement.txt", file);
  EXPECT_EQ(fetch(), "200 cccc");
  dir_.write("site/changing.txt", "longer now");
  EXPECT_EQ(fetch(), "200 longer now");
  // On POSIX systems an open handle outlives the removal and could still deliver the old text; the
  // answer has to follow the name instead.
  std::filesystem::remove(file);
  EXPECT_EQ(fetch(), "404 ");
}

TEST_F(HttpServerTest, RejectsBadRequestsAndCloses) {
  HttpLimits limits;
  // Half the size of the 4096-byte fillers below, one in a header field and one in the request
  // target, so both requests go over it and get 431.
  limits.max_header_bytes = 2048;
  auto service = serve(false, limits);
  const std::pair<std::string, std::string> cases[] = {
      {"GET / HTTP/1.1\r\nHost: t\r\nX-Fill: " + std::string(4096, 'x') + "\r\n\r\n",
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
    // A new client for each case, because the server closes the connection after a rejection.
    Client client(service->port());
    ASSERT_TRUE(client.send(request));
    const std::optional<Response> response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(without_date(response->head), head);
    EXPECT_TRUE(client.closed_within(5s));
  }
}

TEST_F(HttpServerTest, DrainsSmallBodiesAndClosesAfterLargeOnes) {
  HttpLimits limits;
  limits.max_drained_body = 64 * 1024;
  auto service = serve(false, limits);

  Client drained(service->port());
  // 61440 bytes, under the limit of 65536, so the body is read and dropped. The photo request
  // behind it is answered only if exactly these bytes were skipped.
  const std::string body(60 * 1024, 'b');
  ASSERT_TRUE(drained.send("PUT /data HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body + get("/PHOTO.JPG")));
  ASSERT_TRUE(drained.read_response());
  const std::optional<Response> after = drained.read_response();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "jpeg");

  // Declared too large: answered, then closed rather than read.
  Client declared(service->port());
  // No body byte is ever sent, so the answer and the close must follow from the declared length
  // alone.
  ASSERT_TRUE(declared.send("POST /data HTTP/1.1\r\nHost: t\r\nContent-Length: 100000000\r\n\r\n"));
  std::optional<Response> response = declared.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "raw bytes");
  EXPECT_TRUE(declared.closed_within(5s));

  // Chunked past the limit: the same.
  Client chunked(service->port());
  std::string request = "POST /data HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each chunk holds 0x8000 = 32768 bytes: two reach the limit of 65536 exactly and the third
  // passes it, for 98304 in total. The closing zero chunk is never sent, so waiting for the end of
  // the body would not finish.
  for (int i = 0; i < 3; ++i) {
    request += "8000\r\n" + std::string(0x8000, 'c') + "\r\n";
  }
  ASSERT_TRUE(chunked.send(request));
  response = chunked.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "raw bytes");
  EXPECT_TRUE(chunked.closed_within(5s));
}

TEST_F(HttpServerTest, DisconnectsIdleAndSlowClients) {
  HttpLimits limits;
  limits.idle_timeout = 300ms;
  limits.request_timeout = 300ms;
  auto service = serve(false, limits);

  // Three ways to keep a connection waiting: sending nothing at all, stopping in the middle of a
  // header, and staying silent after a complete answer.
  Client idle(service->port());
  ASSERT_TRUE(idle.connected());
  Client slow(service->port());
  ASSERT_TRUE(slow.send("GET /index.html HTTP/1.1\r\nHo"));
  Client kept(service->port());
  ASSERT_TRUE(kept.send(get("/data")));
  ASSERT_TRUE(kept.read_response());

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.closed_within(5s));
  EXPECT_TRUE(slow.closed_within(5s));
  EXPECT_TRUE(kept.closed_within(5s));
  // The three limits run side by side, so the waits above do not add up. With limits of 300 ms,
  // sweep_period() checks at least every 75 ms, which leaves ample room on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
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
  // The second round succeeds only if the connection really stayed open after the first answer.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(kept.send("GET /data HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    response = kept.read_response();
    ASSERT_TRUE(response);
    EXPECT_NE(response->head.find("\r\nconnection: keep-alive\r\n"), std::string::npos);
  }
}

TEST_F(HttpServerTest, ShutdownFreesThePortAndFinishesDownloads) {
  const std::size_t big_size = 64 * 1024 * 1024;
  // The file is grown rather than written, so it reads as zeros. Its 64 MiB are meant to exceed
  // what the socket buffers hold, which keeps the download unfinished while the client does not
  // read.
  std::filesystem::resize_file(dir_.write("site/big.bin", ""), big_size);
  auto service = serve();
  const std::uint16_t port = service->port();

  Client downloading(port);
  ASSERT_TRUE(downloading.send(get("/big.bin")));
  // The flag is used here on a GET: only the head is read, and the body is left for read_bytes().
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
  // Failing to connect, to send or to get an answer each count as refused; only a full exchange
  // would fail the test.
  EXPECT_FALSE(refused.connected() && refused.send(get("/")) && refused.read_response());
  {
    testing_support::asio::io_context other;
    boost::system::error_code ec;
    testing_support::tcp::acceptor again(other);
    const testing_support::tcp::endpoint endpoint(testing_support::asio::ip::address_v4::loopback(),
                                                  port);
    again.open(endpoint.protocol(), ec);
    // The download still has this port as its local end. Address reuse keeps such connections from
    // blocking the bind, so that it tests for a leftover listener.
    again.set_option(testing_support::tcp::acceptor::reuse_address(true), ec);
    again.bind(endpoint, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  EXPECT_TRUE(idle.closed_within(5s));

  std::future<void> finished = service->wait_finished();
  EXPECT_EQ(finished.wait_for(200ms), std::future_status::timeout);  // still downloading
  // Reading the rest lets the server finish its answer; the connection then closes because of the
  // shutdown, and that completes wait_finished().
  EXPECT_EQ(downloading.read_bytes(big_size - 1024), big_size - 1024);
  EXPECT_TRUE(downloading.closed_within(5s));
  EXPECT_EQ(finished.wait_for(testing_support::kWait), std::future_status::ready);
  // Asking again is harmless.
  EXPECT_EQ(service->close_listener().wait_for(testing_support::kWait), std::future_status::ready);
}

// Out of file descriptors, the service cannot accept; it must wait and accept again later
// rather than spin or stop.
TEST_F(HttpServerTest, KeepsAcceptingAfterRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // With every descriptor taken, the sanitizer runtime's own checks misreport Asio's reactor
  // (an invalid-vptr report that the plain build never shows); the plain build covers this.
  GTEST_SKIP() << "descriptor exhaustion is not meaningful under the sanitizers";
#endif
  auto service = serve();
  Client queued;  // its own event loop is set up before the descriptors run out
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_cur <= 256) {
    GTEST_SKIP() << "descriptor limit already low";
  }
  rlimit lowered = original;
  // Only the soft limit drops. The hard limit keeps its value, so the process may raise the soft
  // one again afterwards.
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> hogs;
  // Duplicates descriptor 0 until the limit makes dup() fail, which leaves no free descriptor in
  // the process.
  for (int fd; (fd = dup(0)) >= 0;) {
    hogs.push_back(fd);
  }
  ASSERT_FALSE(hogs.empty());
  close(hogs.back());  // room for the client's socket only, none for the service
  hogs.pop_back();
  // The kernel can complete the handshake from the listen queue before the service accepts, so
  // connecting may work even now. The result is stored instead of asserted, so that the limit and
  // the descriptors are restored before anything can end the test.
  const bool connected = queued.connect(service->port()) && queued.send(get("/data"));
  std::this_thread::sleep_for(300ms);  // several failed accepts meanwhile
  setrlimit(RLIMIT_NOFILE, &original);
  for (const int fd : hogs) {
    close(fd);
  }
  if (connected) {  // answered once the service could accept it (404 if it ran short again)
    EXPECT_TRUE(queued.read_response());
  }
  // A fresh client shows that the accept loop survived the shortage, whatever became of the queued
  // one.
  Client later(service->port());
  ASSERT_TRUE(later.send(get("/data")));
  const std::optional<Response> response = later.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "raw bytes");
}

}  // namespace
}  // namespace tollamo::server
