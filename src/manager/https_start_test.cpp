// An HTTPS start through the real manager: the user's authority made in a temporary HOME, a TLS
// client that trusts only that authority, and plain HTTP on the same port.
#include "manager/server_manager.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/scoped_profile_folder.hpp"
#include "manager/test_support.hpp"
#include "http/http_test_client.hpp"
#include "http/tls_test_support.hpp"

namespace tollamo::manager {
namespace {

namespace asio = boost::asio;
using namespace testing;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The answer to `target` over TLS from a client that trusts only `ca_pem` and checks that the
// certificate is for 127.0.0.1; nothing when the handshake fails.
std::optional<http::testing_support::Response> tls_get(std::uint16_t port, const std::string& ca_pem,
                                               const std::string& target) {
  http::testing_support::TlsClientOptions options;
  options.trusted_pem = ca_pem;
  http::testing_support::TlsClient client(port, options);
  if (!client.connected() || !client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
    return std::nullopt;
  }
  return client.read_response();
}

class HttpsStartTest : public ::testing::Test {
 protected:
  HttpsStartTest() : manager_(pool_.get_executor()) {
    std::ofstream(dir_.path() / "index.html") << "<h1>hi</h1>";
  }
  ~HttpsStartTest() override {
    run_to_end(pool_.get_executor(), manager_.stop_all(sink_));
    pool_.join();
  }
  config::ServerConfig server(std::string id) const {
    config::ServerConfig cfg;
    cfg.id = cfg.name = std::move(id);
    cfg.root_dir = dir_.path().string();
    cfg.https = true;
    return cfg;
  }
  void start(config::ServerConfig cfg) {
    run_to_end(pool_.get_executor(), manager_.start(sink_, std::move(cfg)));
  }
  std::filesystem::path tls_folder() const {
    return home_.path() / ".httpserver-manager" / "tls";
  }

  config::testing::ScopedProfileFolder home_;
  ScratchDir dir_;
  asio::thread_pool pool_{2};
  RecordingSink sink_;
  ServerManager manager_;
};

TEST_F(HttpsStartTest, OnePortAnswersTlsFromTheUsersAuthorityAndPlainHttp) {
  start(server("a"));
  const auto port = manager_.running_port("a");
  ASSERT_TRUE(port.has_value()) << sink_.raw().back();
  // Loopback stays http: browsers treat it as secure already.
  EXPECT_EQ(sink_.events().back().detail, "http://127.0.0.1:" + std::to_string(*port) + "/");

  const std::string ca_pem = read_file(tls_folder() / "ca.crt");
  const auto secure = tls_get(*port, ca_pem, "/");
  ASSERT_TRUE(secure);
  EXPECT_EQ(secure->status, 200);
  EXPECT_EQ(secure->body, "<h1>hi</h1>");

  asio::io_context ioc;
  auto socket = send_get(ioc, *port, "/");
  const std::string plain = read_to_end(socket);
  EXPECT_TRUE(plain.starts_with("HTTP/1.1 200")) << plain;

  // The phone's certificate download is the authority's own certificate, nothing more.
  auto download = send_get(ioc, *port, "/.tollamo/ca.crt");
  const std::string answer = read_to_end(download);
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
  BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(ca, nullptr);
  unsigned char* der = nullptr;
  const int der_size = i2d_X509(ca, &der);
  X509_free(ca);
  const std::string expected(reinterpret_cast<const char*>(der), static_cast<std::size_t>(der_size));
  OPENSSL_free(der);
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), expected);

  for (const std::string& line : sink_.raw()) {
    EXPECT_EQ(line.find("PRIVATE KEY"), std::string::npos) << line;
  }
}

#ifndef _WIN32
TEST_F(HttpsStartTest, AKeyOthersCanReadFailsTheStartAndSignsNothing) {
  start(server("a"));
  ASSERT_TRUE(manager_.running_port("a").has_value());
  run_to_end(pool_.get_executor(), manager_.stop(sink_, "a"));
  std::filesystem::permissions(tls_folder() / "ca.key", std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  sink_.clear();
  start(server("a"));
  EXPECT_FALSE(manager_.running_port("a").has_value());
  ASSERT_FALSE(sink_.events().empty());
  EXPECT_EQ(sink_.events().back().status, "error");
  EXPECT_FALSE(sink_.events().back().detail.empty());
}
#endif

}  // namespace
}  // namespace tollamo::manager
