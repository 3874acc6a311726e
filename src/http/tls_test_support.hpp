// Test helpers for HTTPS: a self-signed P-256 certificate for 127.0.0.1, made afresh, and a
// blocking TLS client over a loopback socket whose every wait is bounded.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_test_client.hpp"

namespace tollamo::http::testing_support {

struct TestCertificate {
  std::string certificate_pem;
  std::string key_pem;
};

inline std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A self-signed server certificate for IP 127.0.0.1, valid from an hour ago for a day.
inline TestCertificate make_test_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] :
       std::vector<std::pair<int, const char*>>{{NID_subject_alt_name, "IP:127.0.0.1"},
                                                {NID_ext_key_usage, "serverAuth"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  X509_sign(cert, key, EVP_sha256());
  TestCertificate out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  out.certificate_pem = bio_text(bio);
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = bio_text(bio);
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// How the client greets the server.
struct TlsClientOptions {
  int min_version = TLS1_2_VERSION;
  int max_version = TLS1_3_VERSION;
  std::string alpn;                // wire form, e.g. "\x08http/1.1"; empty: none offered
  std::string tls12_ciphers;       // empty: OpenSSL's default
  bool allow_old_versions = false;  // lets the client itself offer TLS 1.0 and 1.1
  // When set (PEM): the handshake succeeds only with a certificate for 127.0.0.1 that this
  // authority signed, as a browser that trusts it alone would check.
  std::string trusted_pem;
};

using SslCtx = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

inline SslCtx client_context(const TlsClientOptions& options) {
  SslCtx ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (options.allow_old_versions) {
    SSL_CTX_set_security_level(ctx.get(), 0);
    SSL_CTX_set_cipher_list(ctx.get(), "DEFAULT:@SECLEVEL=0");
  }
  SSL_CTX_set_min_proto_version(ctx.get(), options.min_version);
  SSL_CTX_set_max_proto_version(ctx.get(), options.max_version);
  if (!options.tls12_ciphers.empty()) {
    SSL_CTX_set_cipher_list(ctx.get(), options.tls12_ciphers.c_str());
  }
  if (!options.alpn.empty()) {
    SSL_CTX_set_alpn_protos(ctx.get(), reinterpret_cast<const unsigned char*>(options.alpn.data()),
                            static_cast<unsigned>(options.alpn.size()));
  }
  if (options.trusted_pem.empty()) {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);  // a test certificate, not trust
    return ctx;
  }
  BIO* bio = BIO_new_mem_buf(options.trusted_pem.data(),
                             static_cast<int>(options.trusted_pem.size()));
  if (X509* authority = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), authority);
    X509_free(authority);
  }
  BIO_free(bio);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(ctx.get()), "127.0.0.1");
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  return ctx;
}

// The bytes of a ClientHello as a client with `options` first sends them.
inline std::string client_hello(const TlsClientOptions& options = {}) {
  SslCtx ctx = client_context(options);
  SSL* ssl = SSL_new(ctx.get());
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_connect(ssl);  // wants to read the answer
  std::string hello = bio_text(out);
  SSL_free(ssl);
  ERR_clear_error();
  return hello;
}

// A blocking TLS client on a loopback socket; no server name is sent (an IP address is all a
// phone has). Reads and writes give up after kWait.
class TlsClient {
 public:
  explicit TlsClient(std::uint16_t port, const TlsClientOptions& options = {})
      : ctx_(client_context(options)), socket_(context_) {
    SSL_CTX_set_client_cert_cb(ctx_.get(), [](SSL*, X509**, EVP_PKEY**) {
      ++certificate_requests();
      return 0;  // none to give
    });
    boost::system::error_code ec;
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) {
      return;
    }
    bound_blocking_reads(socket_);
    bound_blocking_sends();
    ssl_ = SSL_new(ctx_.get());
    SSL_set_fd(ssl_, static_cast<int>(socket_.native_handle()));
    const int result = SSL_connect(ssl_);
    if (result == 1) {
      connected_ = true;
    } else {
      error_ = ERR_peek_last_error();
      ERR_clear_error();
    }
  }
  ~TlsClient() {
    if (ssl_) {
      SSL_free(ssl_);
    }
  }

  bool connected() const { return connected_; }
  // The reason of the handshake's failure (ERR_GET_REASON), 0 when it did not fail so.
  int failure_reason() const { return ERR_GET_REASON(error_); }
  SSL* ssl() { return ssl_; }
  std::string protocol() const {
    const unsigned char* data = nullptr;
    unsigned length = 0;
    SSL_get0_alpn_selected(ssl_, &data, &length);
    return std::string(reinterpret_cast<const char*>(data), length);
  }
  // Client-certificate requests seen by any TlsClient of the process.
  static int& certificate_requests() {
    static int count = 0;
    return count;
  }

  bool send(std::string_view data) {
    while (!data.empty()) {
      const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      if (n <= 0) {
        ERR_clear_error();
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next response; the body by content-length unless the request was HEAD.
  std::optional<Response> read_response(bool head_request = false) {
    return next_response(buffer_, [this] { return read_more(); }, head_request);
  }

  // True when the server ends the session (close_notify, or the connection) with nothing more.
  bool closed() {
    return !read_more() && buffer_.empty();
  }

 private:
  void bound_blocking_sends() {
#ifdef _WIN32
    const DWORD limit = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kWait).count());
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO,
               reinterpret_cast<const char*>(&limit), sizeof limit);
#else
    const timeval limit{static_cast<time_t>(kWait.count()), 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
#endif
  }

  bool read_more() {
    char chunk[65536];
    const int n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0) {
      ERR_clear_error();
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  SslCtx ctx_;
  asio::io_context context_;
  tcp::socket socket_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
  bool connected_ = false;
  unsigned long error_ = 0;
};

}  // namespace tollamo::http::testing_support
