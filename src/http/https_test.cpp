// HTTPS beside plain HTTP on one port: the same answers through a TLS session, the session's
// policy as a client meets it, and clients that abuse the handshake.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <thread>

#include "http/decoding_body.hpp"
#include "http/http_server.hpp"
#include "http/http_test_site.hpp"
#include "http/tls_test_support.hpp"
#include "tls/server_context.hpp"

namespace tollamo::http {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

const std::string kAlpnHttp11("\x08http/1.1", 9);
const std::string kAlpnH2("\x02h2", 3);

TlsClientOptions versions(int min, int max) {
  TlsClientOptions options;
  options.min_version = min;
  options.max_version = max;
  options.allow_old_versions = min < TLS1_2_VERSION;
  return options;
}

TlsClientOptions offering(std::string alpn) {
  TlsClientOptions options;
  options.alpn = std::move(alpn);
  return options;
}

TlsClientOptions tls12_suites(std::string ciphers) {
  TlsClientOptions options = versions(TLS1_2_VERSION, TLS1_2_VERSION);
  options.tls12_ciphers = std::move(ciphers);
  return options;
}

class HttpsTest : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    static const TestCertificate certificate = make_test_certificate();
    auto context = tls::make_server_context(certificate.certificate_pem, certificate.key_pem);
    ASSERT_TRUE(context) << context.error();
    context_ = *context;
    huge_ = pattern(3 * 1024 * 1024 + 123);
    dir_.write("site/huge.bin", huge_);
    // Decoded on the fly for a client that does not take brotli.
    dir_.write("site/huge.js.br", brotli_bytes(huge_, 1));
  }

  std::unique_ptr<ServiceRunner> serve_https(const HttpLimits& limits = {}) {
    return std::make_unique<ServiceRunner>(
        site::make_serve_state(root_.string(), "", false, {}, false,
                               std::make_shared<std::atomic<std::uint64_t>>(1)),
        limits, [this](const boost::asio::ip::address& local) {
          asked_for_.push_back(local.to_string());
          return context_;
        });
  }

  tls::ServerContext context_;
  std::string huge_;
  std::vector<std::string> asked_for_;  // on the server's loop; read after it has answered
};

// A socket that has sent only `bytes` (a TLS record's start, say) and is then left as it is.
tcp::socket raw_connection(asio::io_context& io, std::uint16_t port, std::string_view bytes) {
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (!ec && !bytes.empty()) {
    asio::write(socket, asio::buffer(bytes), ec);
  }
  return socket;
}

// Whether the server has closed `socket` (end of stream or reset), draining what it sent before
// and waiting at most `limit` for more.
bool closed_by_server(asio::io_context& io, tcp::socket& socket, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  char chunk[4096];
  for (;;) {
    socket.read_some(asio::buffer(chunk), ec);
    if (!ec) {
      continue;
    }
    if (ec != asio::error::would_block && ec != asio::error::try_again) {
      return true;  // the end, a reset, or no connection at all
    }
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    bool readable = false;
    socket.async_wait(tcp::socket::wait_read, [&](boost::system::error_code) { readable = true; });
    io.restart();
    io.run_until(until);
    if (!readable) {
      socket.cancel(ec);
      io.restart();
      io.run();
      return false;
    }
  }
}

TEST_F(HttpsTest, AnswersTheSameOverTlsAsOverPlainHttpOnOnePort) {
  auto service = serve_https();
  const std::string range_request =
      "GET /huge.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=1000-2999999\r\n\r\n";
  const std::string foreign_host = "GET /index.html HTTP/1.1\r\nHost: attacker.example\r\n\r\n";
  const std::pair<std::string, bool> requests[] = {
      {get("/index.html"), false},
      {get("/huge.bin"), false},     // > 1 MiB: read in pieces and sealed
      {range_request, false},        // 206
      {get("/huge.bin", "HEAD"), true},
      {get("/large.bin"), false},
      {foreign_host, false},         // the Host check holds over TLS too
      {get("/missing"), false},
      {get("/sub"), false},          // a redirect
      {get("/"), false},             // a listing
  };
  Client plain(service->port());
  TlsClient secure(service->port(), offering(kAlpnHttp11));
  ASSERT_TRUE(secure.connected());
  EXPECT_EQ(secure.protocol(), "http/1.1");
  // One connection of each kind carries every request, kept alive.
  for (const auto& [request, head_only] : requests) {
    SCOPED_TRACE(request);
    ASSERT_TRUE(plain.send(request));
    ASSERT_TRUE(secure.send(request));
    const std::optional<Response> expected = plain.read_response(head_only);
    const std::optional<Response> got = secure.read_response(head_only);
    ASSERT_TRUE(expected && got);
    EXPECT_EQ(without_date(got->head), without_date(expected->head));
    EXPECT_TRUE(got->body == expected->body);  // not printed: megabytes
  }
  // The plain side's answers are the files' own bytes, so the TLS side's are too.
  ASSERT_TRUE(secure.send(get("/huge.bin")));
  const std::optional<Response> whole = secure.read_response();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->body == huge_);
  // A decoded answer, to HTTP/1.0 so it has a length; it closes after.
  const std::string decoded_request = "GET /huge.js.br HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(plain.send(decoded_request));
  ASSERT_TRUE(secure.send(decoded_request));
  const std::optional<Response> expected = plain.read_response();
  const std::optional<Response> decoded = secure.read_response();
  ASSERT_TRUE(expected && decoded);
  EXPECT_EQ(without_date(decoded->head), without_date(expected->head));
  EXPECT_TRUE(decoded->body == huge_);
  EXPECT_TRUE(secure.closed());
  EXPECT_EQ(asked_for_, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(TlsClient::certificate_requests(), 0);
}

// A decoded answer over TLS that must wait for its decoder's room waits, then goes out whole:
// nothing of it is gathered for the session before the room is there.
TEST_F(HttpsTest, ADecodedAnswerWaitsForRoomOverTlsToo) {
  using namespace std::chrono_literals;
  // Larger than what loopback's socket buffers take, so the first answer holds its room until
  // its client reads.
  std::string content;
  while (content.size() < 24 * 1024 * 1024) {
    content += "console.log('" + std::to_string(content.size()) + "');\n";
  }
  const auto path = dir_.write("site/room.js.br", brotli_bytes(content, 1));
  const std::uint64_t charge = decoding_charge(
      Coding::brotli, *site::FileSource::open_regular(path), std::filesystem::file_size(path));
  DecodingRoom room(charge);
  HttpLimits limits;
  limits.decoding_room = &room;
  limits.decoding_wait = 30s;
  auto service = serve_https(limits);
  const std::string request = "GET /room.js.br HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  Client holder(service->port());
  ASSERT_TRUE(holder.send(request));
  ASSERT_TRUE(eventually([&] { return room.in_use() == charge; }));
  TlsClient secure(service->port(), offering(kAlpnHttp11));
  ASSERT_TRUE(secure.connected());
  ASSERT_TRUE(secure.send(request));
  ASSERT_TRUE(eventually([&] { return room.waiting() == 1; }));

  const std::optional<Response> first = holder.read_response();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->body == content);
  const std::optional<Response> second = secure.read_response();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(without_date(second->head), without_date(first->head));
  EXPECT_TRUE(second->body == content);
  EXPECT_TRUE(eventually([&] { return room.in_use() == 0; }));
}

// What a client offers and what it gets: the versions, ALPN, the suites of TLS 1.2.
TEST_F(HttpsTest, TheSessionPolicyAsClientsMeetIt) {
  auto service = serve_https();
  struct Case {
    const char* name;
    TlsClientOptions options;
    int version;           // what the session speaks; 0: refused
    std::string protocol;  // ALPN chosen
  };
  const Case cases[] = {
      {"TLS 1.0", versions(TLS1_VERSION, TLS1_VERSION), 0, ""},
      {"TLS 1.1", versions(TLS1_1_VERSION, TLS1_1_VERSION), 0, ""},
      {"TLS 1.2", versions(TLS1_2_VERSION, TLS1_2_VERSION), TLS1_2_VERSION, ""},
      {"TLS 1.3", versions(TLS1_3_VERSION, TLS1_3_VERSION), TLS1_3_VERSION, ""},
      {"no ALPN", {}, TLS1_3_VERSION, ""},
      {"h2 before http/1.1", offering(kAlpnH2 + kAlpnHttp11), TLS1_3_VERSION, "http/1.1"},
      {"only h2: no ALPN, still served", offering(kAlpnH2), TLS1_3_VERSION, ""},
      {"TLS 1.2 without forward secrecy or AEAD",
       tls12_suites("AES128-SHA:ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA256"), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsClient client(service->port(), c.options);
    ASSERT_EQ(client.connected(), c.version != 0);
    if (c.version == 0) {
      if (c.options.max_version < TLS1_2_VERSION) {
        EXPECT_EQ(client.failure_reason(), SSL_R_TLSV1_ALERT_PROTOCOL_VERSION);
      }
      continue;
    }
    EXPECT_EQ(client.protocol(), c.protocol);
    EXPECT_EQ(SSL_version(client.ssl()), c.version);
    if (SSL_version(client.ssl()) == TLS1_2_VERSION) {
      const std::string suite = SSL_get_cipher_name(client.ssl());
      EXPECT_TRUE(suite.starts_with("ECDHE-") &&
                  (suite.find("GCM") != std::string::npos ||
                   suite.find("CHACHA20") != std::string::npos))
          << suite;
    }
    ASSERT_TRUE(client.send(get("/data")));
    const std::optional<Response> page = client.read_response();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "raw bytes");
  }
  EXPECT_EQ(TlsClient::certificate_requests(), 0);
}

// A session that ends with the answer: the client gets all of it, then close_notify.
TEST_F(HttpsTest, AClosingAnswerEndsTheSessionCleanly) {
  auto service = serve_https();
  TlsClient client(service->port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  const std::optional<Response> answer = client.read_response();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->body == large_);
  EXPECT_TRUE(client.closed());
  EXPECT_EQ(SSL_get_shutdown(client.ssl()) & SSL_RECEIVED_SHUTDOWN, SSL_RECEIVED_SHUTDOWN);
}

// The live reload socket through the TLS session: the hello, a change, a ping's answer, and a
// close from either side.
TEST_F(HttpsTest, ALiveReloadSocketWorksOverTls) {
  auto service = serve_https();
  namespace websocket = boost::beast::websocket;
  asio::io_context io;
  asio::ssl::context client_tls(asio::ssl::context::tls_client);
  client_tls.set_verify_mode(asio::ssl::verify_none);
  websocket::stream<asio::ssl::stream<tcp::socket>> page(io, client_tls);
  tcp::socket& socket = boost::beast::get_lowest_layer(page);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), service->port()));
  bound_blocking_reads(socket);
  page.next_layer().handshake(asio::ssl::stream_base::client);
  const std::string host = "127.0.0.1:" + std::to_string(service->port());
  page.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
    r.set(boost::beast::http::field::origin, "https://" + host);
  }));
  page.handshake(host, "/.tollamo/live?since=1");
  const auto read = [&] {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    page.read(buffer, ec);
    return ec ? "<" + ec.message() + ">" : boost::beast::buffers_to_string(buffer.data());
  };
  EXPECT_EQ(read(), R"({"type":"hello","counter":1})");
  service->server().publish_live_change(2, {"a.css"});
  EXPECT_EQ(read(), R"({"type":"change","counter":2,"paths":["a.css"]})");
  page.write(asio::buffer(std::string_view("ping")));
  EXPECT_EQ(read(), R"({"type":"hello","counter":1})");  // the counter itself did not move
  websocket::stream<asio::ssl::stream<tcp::socket>> left_open(io, client_tls);
  boost::beast::get_lowest_layer(left_open)
      .connect(tcp::endpoint(asio::ip::address_v4::loopback(), service->port()));
  bound_blocking_reads(boost::beast::get_lowest_layer(left_open));
  left_open.next_layer().handshake(asio::ssl::stream_base::client);
  left_open.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
    r.set(boost::beast::http::field::origin, "https://" + host);
  }));
  left_open.handshake(host, "/.tollamo/live?since=1");
  // The server answers the close and ends the connection; the client's own ending may then find
  // the socket already gone.
  boost::system::error_code close_ec;
  page.close(websocket::close_code::normal, close_ec);
  EXPECT_TRUE(!close_ec || close_ec == asio::error::not_connected ||
              close_ec == asio::error::eof || close_ec == asio::ssl::error::stream_truncated)
      << close_ec.message();
  // The server still serves, and a shutdown ends with no socket left behind.
  TlsClient secure(service->port());
  ASSERT_TRUE(secure.connected());
  ASSERT_TRUE(secure.send(get("/data")));
  EXPECT_TRUE(secure.read_response());
  // A shutdown closes a page's socket at once (the runner aborts when it does not finish).
  service.reset();
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  left_open.read(buffer, ec);  // the hello, then the end
  left_open.read(buffer, ec);
  EXPECT_TRUE(ec);
}

// Handshakes that never finish are cut at the request time limit, like requests that never
// finish, whether the client stops or trickles; garbage after the record's first byte and a
// missing certificate end the connection at once. The server serves others throughout.
TEST_F(HttpsTest, HandshakesThatGoWrongAreCutAndOthersAreServed) {
  HttpLimits limits;
  limits.request_timeout = 300ms;
  limits.idle_timeout = 300ms;
  auto service = serve_https(limits);
  const std::string hello = client_hello();
  ASSERT_GT(hello.size(), 100u);
  asio::io_context io;
  tcp::socket garbage = raw_connection(io, service->port(), "\x16garbage\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  tcp::socket truncated = raw_connection(io, service->port(), hello.substr(0, hello.size() / 2));
  tcp::socket silent = raw_connection(io, service->port(), "");
  tcp::socket slow = raw_connection(io, service->port(), "");
  const auto start = std::chrono::steady_clock::now();
  // The slow one sends its hello a byte every 20 ms: progress, but not in time.
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (const char byte : hello) {
      boost::system::error_code ec;
      if (stop || slow.send(asio::buffer(&byte, 1), 0, ec) != 1) {
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_TRUE(closed_by_server(io, garbage, 5s));
  EXPECT_TRUE(closed_by_server(io, truncated, 5s));
  EXPECT_TRUE(closed_by_server(io, silent, 5s));
  EXPECT_TRUE(closed_by_server(io, slow, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, hello.size() * 20ms);
  stop = true;
  trickle.join();

  TlsClient secure(service->port());
  ASSERT_TRUE(secure.connected());
  ASSERT_TRUE(secure.send(get("/data")));
  const std::optional<Response> answer = secure.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "raw bytes");
  // Kept alive, then idle: closed at the idle limit as a plain connection is.
  const auto idle_from = std::chrono::steady_clock::now();
  EXPECT_TRUE(secure.closed());
  EXPECT_LT(std::chrono::steady_clock::now() - idle_from, 4s);
}

// A shutdown does not wait for handshakes (nor for a first byte): nothing has been asked on them.
TEST_F(HttpsTest, AShutdownClosesHandshakesAtOnce) {
  HttpLimits limits;
  limits.request_timeout = 60s;
  auto service = serve_https(limits);
  asio::io_context io;
  const std::string hello = client_hello();
  tcp::socket truncated = raw_connection(io, service->port(), hello.substr(0, hello.size() / 2));
  tcp::socket silent = raw_connection(io, service->port(), "");
  tcp::socket unfinished = raw_connection(io, service->port(), hello);  // never sends Finished
  TlsClient served(service->port());  // admitted after the three
  ASSERT_TRUE(served.connected());
  ASSERT_EQ(service->close_listener().wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(service->wait_finished().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(closed_by_server(io, truncated, 5s));
  EXPECT_TRUE(closed_by_server(io, silent, 5s));
  EXPECT_TRUE(closed_by_server(io, unfinished, 5s));
}

TEST_F(HttpsTest, NoContextForTheAddressRefusesOnlyTls) {
  auto service = std::make_unique<ServiceRunner>(
      site::make_serve_state(root_.string(), "", false), HttpLimits{},
      [](const boost::asio::ip::address&) { return std::shared_ptr<ssl_ctx_st>(); });
  TlsClient secure(service->port());
  EXPECT_FALSE(secure.connected());
  Client plain(service->port());
  ASSERT_TRUE(plain.send(get("/data")));
  const std::optional<Response> answer = plain.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "raw bytes");
}

// A flood of handshakes left half done holds no more than the server's places: each newcomer
// past them closes the one that has been handshaking longest (or is refused), and a real client
// is still served.
TEST_F(HttpsTest, AThousandHandshakesAtOnceHoldTheLimits) {
  constexpr std::size_t kFlood = 1000;
#ifndef _WIN32
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 3 * kFlood) {
    GTEST_SKIP() << "descriptor limit too low for the flood";
  }
#endif
  HttpLimits limits;
  limits.max_connections = 64;
  limits.slow_request_after = 0ms;
  limits.request_timeout = 30s;  // only the places close them in this test
  auto service = serve_https(limits);
  const std::string hello = client_hello();
  asio::io_context io;
  std::vector<tcp::socket> flood;
  flood.reserve(kFlood);
  for (std::size_t i = 0; i < kFlood; ++i) {
    flood.push_back(raw_connection(io, service->port(), hello));
  }
  // Admitted in order: once this one is answered, every one before it has been dealt with.
  TlsClient secure(service->port());
  ASSERT_TRUE(secure.connected());
  ASSERT_TRUE(secure.send(get("/data")));
  const std::optional<Response> answer = secure.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "raw bytes");
  std::size_t open = 0;
  for (tcp::socket& socket : flood) {
    if (!closed_by_server(io, socket, 0ms)) {
      ++open;
    }
  }
  EXPECT_LE(open, limits.max_connections);
  Client plain(service->port());
  ASSERT_TRUE(plain.send(get("/data")));
  EXPECT_TRUE(plain.read_response());
}

// With HTTPS off, a TLS record is just a request that does not parse, answered as before.
TEST_F(HttpsTest, WithHttpsOffATlsHelloIsABadRequest) {
  auto service = serve();
  Client client(service->port());
  ASSERT_TRUE(client.send(client_hello()));
  const std::optional<Response> answer = client.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(without_date(answer->head), closing_head("HTTP/1.1 400 Bad Request"));
}

}  // namespace
}  // namespace tollamo::http
