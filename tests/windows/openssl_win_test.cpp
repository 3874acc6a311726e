// The OpenSSL the Windows build compiles (scripts/build-openssl-mingw.sh), as the program will
// use it: a P-256 key and a self-signed certificate made with it, and TLS between two of its
// contexts over a real loopback connection, under wine.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(SSL* p) const { SSL_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

std::string openssl_errors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    std::array<char, 256> line{};
    ERR_error_string_n(code, line.data(), line.size());
    text += line.data();
    text += '\n';
  }
  return text;
}

Owned<EVP_PKEY> p256_key() { return Owned<EVP_PKEY>(EVP_EC_gen("P-256")); }

// A certificate for `common_name`, "localhost" and 127.0.0.1, signed by its own key.
Owned<X509> self_signed(EVP_PKEY* key, const char* common_name) {
  Owned<X509> cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return nullptr;
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// Two ends of one TCP connection on 127.0.0.1; every read gives up after a bound.
struct LoopbackPair {
  SOCKET server = INVALID_SOCKET;
  SOCKET client = INVALID_SOCKET;
  LoopbackPair() {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      closesocket(listener);
      return;
    }
    client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      server = accept(listener, nullptr, nullptr);
    }
    closesocket(listener);
    const DWORD bound_ms = 30000;
    for (SOCKET s : {server, client}) {
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound_ms),
                 sizeof bound_ms);
    }
  }
  ~LoopbackPair() {
    closesocket(server);
    closesocket(client);
  }
  bool ok() const { return server != INVALID_SOCKET && client != INVALID_SOCKET; }
};

class OpenSslWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  static void TearDownTestSuite() { WSACleanup(); }

  void SetUp() override {
    key_ = p256_key();
    ASSERT_TRUE(key_) << openssl_errors();
    cert_ = self_signed(key_.get(), "localhost");
    ASSERT_TRUE(cert_) << openssl_errors();
    server_ctx_.reset(SSL_CTX_new(TLS_server_method()));
    ASSERT_TRUE(server_ctx_) << openssl_errors();
    SSL_CTX_set_min_proto_version(server_ctx_.get(), TLS1_2_VERSION);
    ASSERT_EQ(SSL_CTX_use_certificate(server_ctx_.get(), cert_.get()), 1) << openssl_errors();
    ASSERT_EQ(SSL_CTX_use_PrivateKey(server_ctx_.get(), key_.get()), 1) << openssl_errors();
    ASSERT_EQ(SSL_CTX_check_private_key(server_ctx_.get()), 1) << openssl_errors();
  }

  // A client context that trusts `anchor` alone and checks the name "localhost".
  static Owned<SSL_CTX> client_trusting(X509* anchor) {
    Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return nullptr;
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), anchor) != 1) return nullptr;
    return ctx;
  }

  Owned<EVP_PKEY> key_;
  Owned<X509> cert_;
  Owned<SSL_CTX> server_ctx_;
};

TEST_F(OpenSslWindows, HandshakesWithItselfOverLoopbackAndCarriesDataBothWays) {
  Owned<SSL_CTX> client_ctx = client_trusting(cert_.get());
  ASSERT_TRUE(client_ctx) << openssl_errors();
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok()) << WSAGetLastError();
  Owned<SSL> server(SSL_new(server_ctx_.get()));
  Owned<SSL> client(SSL_new(client_ctx.get()));
  ASSERT_TRUE(server && client);
  SSL_set_fd(server.get(), static_cast<int>(pair.server));
  SSL_set_fd(client.get(), static_cast<int>(pair.client));
  SSL_set_tlsext_host_name(client.get(), "localhost");
  SSL_set1_host(client.get(), "localhost");

  int accepted = 0;
  std::string received;
  std::thread server_side([&] {
    accepted = SSL_accept(server.get());
    if (accepted != 1) return;
    std::array<char, 16> buffer{};
    const int n = SSL_read(server.get(), buffer.data(), static_cast<int>(buffer.size()));
    if (n > 0) received.assign(buffer.data(), n);
    SSL_write(server.get(), "pong", 4);
  });
  const int connected = SSL_connect(client.get());
  std::string connect_errors = openssl_errors();
  std::array<char, 16> reply{};
  int reply_length = 0;
  if (connected == 1) {
    SSL_write(client.get(), "ping", 4);
    reply_length = SSL_read(client.get(), reply.data(), static_cast<int>(reply.size()));
  }
  server_side.join();

  ASSERT_EQ(connected, 1) << connect_errors;
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(SSL_get_verify_result(client.get()), X509_V_OK);
  EXPECT_EQ(std::string_view(SSL_get_version(client.get())), "TLSv1.3");
  Owned<X509> presented(SSL_get1_peer_certificate(client.get()));
  ASSERT_TRUE(presented);
  EXPECT_EQ(X509_cmp(presented.get(), cert_.get()), 0);
  EXPECT_EQ(received, "ping");
  EXPECT_EQ(std::string_view(reply.data(), reply_length > 0 ? reply_length : 0), "pong");
}

TEST_F(OpenSslWindows, AClientThatTrustsAnotherCertificateRefusesTheServer) {
  Owned<EVP_PKEY> other_key = p256_key();
  ASSERT_TRUE(other_key) << openssl_errors();
  Owned<X509> other = self_signed(other_key.get(), "another");
  ASSERT_TRUE(other) << openssl_errors();
  Owned<SSL_CTX> client_ctx = client_trusting(other.get());
  ASSERT_TRUE(client_ctx) << openssl_errors();
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok()) << WSAGetLastError();
  Owned<SSL> server(SSL_new(server_ctx_.get()));
  Owned<SSL> client(SSL_new(client_ctx.get()));
  ASSERT_TRUE(server && client);
  SSL_set_fd(server.get(), static_cast<int>(pair.server));
  SSL_set_fd(client.get(), static_cast<int>(pair.client));

  int accepted = 0;
  std::thread server_side([&] { accepted = SSL_accept(server.get()); });
  const int connected = SSL_connect(client.get());
  const long verified = SSL_get_verify_result(client.get());
  // The client's alert ends the server's handshake; closing makes sure it cannot wait on.
  shutdown(pair.client, SD_BOTH);
  server_side.join();

  EXPECT_NE(connected, 1);
  EXPECT_NE(accepted, 1);
  EXPECT_EQ(verified, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
  ERR_clear_error();
}

TEST(OpenSslWindowsBuild, NamesOnlyFoldersThatUsersCannotCreate) {
  // Folders compiled into the library; a build machine's own path here would be a folder below
  // the drive's root on a user's machine, which any user may create and fill.
  for (const int which : {OPENSSL_DIR, OPENSSL_ENGINES_DIR, OPENSSL_MODULES_DIR}) {
    const std::string_view text = OpenSSL_version(which);
    SCOPED_TRACE(text);
    EXPECT_NE(text.find("\"C:/Program Files/"), std::string_view::npos);
  }
}

}  // namespace
