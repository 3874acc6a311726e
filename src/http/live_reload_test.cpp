// Live reload over the wire: the line appended to HTML answers and nothing else, the client
// script, and the WebSocket that tells a page of changes (and refuses foreign pages).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "http/http_server.hpp"
#include "http/http_test_site.hpp"
#include "http/live_test_page.hpp"
#include "site/live_reload.hpp"

namespace tollamo::http {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

const std::string kLine = site::live_script_line(7);

class LiveReloadTest : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    dir_.write("site/app.json", R"({"a":1})");
    dir_.write("site/app.js", "let a = 1;");
    dir_.write("site/sub/page.html", "<p>sub</p>");
    big_page_ = "<!doctype html>" + std::string(100 * 1024, 'x');
    dir_.write("site/big.html", big_page_);
  }

  std::unique_ptr<ServiceRunner> serve_live(bool spa = false, const HttpLimits& limits = {}) {
    return std::make_unique<ServiceRunner>(
        site::make_serve_state(root_.string(), "", spa, {}, false, counter_), limits);
  }

  std::shared_ptr<std::atomic<std::uint64_t>> counter_ =
      std::make_shared<std::atomic<std::uint64_t>>(7);
  std::string big_page_;
};

std::string request(std::string_view target, std::string_view fields = "",
                    std::string_view method = "GET") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         std::string(fields) + "\r\n";
}

TEST_F(LiveReloadTest, AppendsTheLineToHtmlAnswersOnly) {
  auto service = serve_live(/*spa=*/true);
  const std::string index(kIndex);
  struct Case {
    std::string request;
    std::string body;
    bool offers_ranges;
  };
  const Case cases[] = {
      {request("/index.html"), index + kLine, false},
      {request("/"), index + kLine, false},                        // the folder's home page
      {request("/no/such/route"), index + kLine, false},           // the fallback page
      {request("/index.html", "Range: bytes=0-2\r\n"), index + kLine, false},  // whole, not 206
      {request("/big.html"), big_page_ + kLine, false},            // past the part sent with the head
      {request("/sub/page.html", "Sec-Fetch-Dest: iframe\r\n"), "<p>sub</p>", true},
      {request("/app.json"), R"({"a":1})", true},
      {request("/app.js"), "let a = 1;", true},
      {request("/data"), "raw bytes", true},
  };
  Client client(service->port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    ASSERT_TRUE(client.send(c.request));
    const std::optional<Response> response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->head.find("accept-ranges: bytes") != std::string::npos, c.offers_ranges);
  }

  // HEAD tells the length GET sends.
  ASSERT_TRUE(client.send(request("/index.html", "", "HEAD")));
  const std::optional<Response> head = client.read_response(/*head_request=*/true);
  ASSERT_TRUE(head);
  EXPECT_NE(head->head.find("content-length: " + std::to_string(index.size() + kLine.size())),
            std::string::npos);

  // A range of a file that gets no line is still a range.
  ASSERT_TRUE(client.send(request("/app.js", "Range: bytes=0-2\r\n")));
  const std::optional<Response> part = client.read_response();
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "let");
}

TEST_F(LiveReloadTest, ListingsGetTheLineAndTheScriptCarriesTheCounter) {
  dir_.write("site/list/a.txt", "a");
  auto service = serve_live();
  Client client(service->port());
  ASSERT_TRUE(client.send(request("/list/")));
  const std::optional<Response> listing = client.read_response();
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->body.ends_with(kLine));

  counter_->store(42);
  ASSERT_TRUE(client.send(request("/.tollamo/live.js")));
  const std::optional<Response> script = client.read_response();
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_NE(script->head.find("content-type: text/javascript; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(script->head.find("cache-control: no-store"), std::string::npos);
  EXPECT_NE(script->body.find("const START = 42;"), std::string::npos);
}

TEST_F(LiveReloadTest, WithTheSwitchOffNothingIsReservedOrChanged) {
  dir_.write("site/.tollamo/live.js", "mine");
  auto service = serve();
  Client client(service->port());
  ASSERT_TRUE(client.send(request("/.tollamo/live.js")));
  const std::optional<Response> own = client.read_response();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->body, "mine");
  ASSERT_TRUE(client.send(request("/index.html")));
  const std::optional<Response> page = client.read_response();
  ASSERT_TRUE(page);
  EXPECT_EQ(without_date(page->head), file_head("text/html", kIndex.size()));
  EXPECT_EQ(page->body, kIndex);
  ASSERT_TRUE(client.send(request("/.tollamo/live", "Upgrade: websocket\r\nConnection: Upgrade\r\n")));
  const std::optional<Response> socket = client.read_response();
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->status, 404);
}

TEST_F(LiveReloadTest, ASocketHearsTheCounterEachChangeAndAnswersPings) {
  auto service = serve_live();
  const std::string origin = "http://127.0.0.1:" + std::to_string(service->port());
  LivePage page(service->port(), origin);
  ASSERT_EQ(page.open(), std::nullopt);
  EXPECT_EQ(page.read(), R"({"type":"hello","counter":7})");

  counter_->store(8);
  service->server().publish_live_change(8, {"css/site.css", "说明.html"});
  EXPECT_EQ(page.read(), R"({"type":"change","counter":8,"paths":["css/site.css","说明.html"]})");

  // A second page of the same server hears the next change too.
  LivePage other(service->port(), "HTTP://127.0.0.1:" + std::to_string(service->port()));
  ASSERT_EQ(other.open(), std::nullopt);
  EXPECT_EQ(other.read(), R"({"type":"hello","counter":8})");
  counter_->store(9);
  service->server().publish_live_change(9, {"a.html"});
  EXPECT_EQ(page.read(), R"({"type":"change","counter":9,"paths":["a.html"]})");
  EXPECT_EQ(other.read(), R"({"type":"change","counter":9,"paths":["a.html"]})");

  page.send("ping");
  EXPECT_EQ(page.read(), R"({"type":"hello","counter":9})");
}

TEST_F(LiveReloadTest, RefusesForeignPagesAndPlainRequests) {
  HttpLimits limits;
  limits.max_live_sockets = 1;
  auto service = serve_live(false, limits);
  const std::string self = "127.0.0.1:" + std::to_string(service->port());
  struct Case {
    const char* what;
    std::string origin;
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"a page of another site", "http://evil.example", "", 403},
      {"another port of this machine", "http://127.0.0.1:1", "", 403},
      {"no origin at all", "", "", 403},
      {"a host name that is not this machine's", "http://evil.example:80", "evil.example:80", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LivePage page(service->port(), c.origin, c.host);
    EXPECT_EQ(page.open(), c.status);
  }

  Client plain(service->port());
  ASSERT_TRUE(plain.send(request("/.tollamo/live")));
  const std::optional<Response> refused = plain.read_response();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);

  // One socket per server here: the next one is turned away, not queued.
  LivePage first(service->port(), "http://" + self);
  ASSERT_EQ(first.open(), std::nullopt);
  LivePage second(service->port(), "http://" + self);
  EXPECT_EQ(second.open(), 503);
  EXPECT_EQ(first.read(), R"({"type":"hello","counter":7})");
}

}  // namespace
}  // namespace tollamo::http
