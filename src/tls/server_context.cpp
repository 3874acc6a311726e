#include "tls/server_context.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <limits>
#include <memory>
#include <string>

#include "tls/texts.hpp"

namespace tollamo::tls {

namespace {

// ALPN's wire form: length-prefixed names, in the server's order of preference.
constexpr unsigned char kProtocols[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// TLS 1.2's suites: forward secrecy and authenticated encryption only. TLS 1.3's are all of
// that kind and keep OpenSSL's defaults.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384";
constexpr const char* kGroups = "X25519:P-256";

// Names the sessions this server resumes, so a ticket or cached session is never taken from
// another context.
constexpr unsigned char kSessionContext[] = "tollamo-https";

// HTTP/1.1 when the client offers it; a client offering only other protocols gets no ALPN
// answer rather than a failed handshake, and one offering none is served as it is.
int select_protocol(SSL* /*ssl*/, const unsigned char** out, unsigned char* out_length,
                    const unsigned char* offered, unsigned int offered_length, void* /*arg*/) {
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, out_length, kProtocols, sizeof kProtocols, offered,
                            offered_length) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

Bio memory_bio(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return nullptr;
  }
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The leaf, then any chain certificates that follow it in the same text.
bool use_certificates(SSL_CTX* ctx, std::string_view certificate_pem) {
  Bio bio = memory_bio(certificate_pem);
  if (!bio) {
    return false;
  }
  X509* leaf = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (leaf == nullptr) {
    return false;
  }
  const bool used = SSL_CTX_use_certificate(ctx, leaf) == 1;
  X509_free(leaf);
  if (!used) {
    return false;
  }
  while (X509* chain = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (SSL_CTX_add0_chain_cert(ctx, chain) != 1) {  // takes it only on success
      X509_free(chain);
      return false;
    }
  }
  ERR_clear_error();  // the end of the text reads as a "no start line" error
  return true;
}

bool use_key(SSL_CTX* ctx, std::string_view key_pem) {
  Bio bio = memory_bio(key_pem);
  if (!bio) {
    return false;
  }
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) {
    return false;
  }
  const bool used = SSL_CTX_use_PrivateKey(ctx, key) == 1;
  EVP_PKEY_free(key);
  return used && SSL_CTX_check_private_key(ctx) == 1;
}

}  // namespace

config::Result<ServerContext> make_server_context(std::string_view certificate_pem,
                                                  std::string_view key_pem) {
  ServerContext ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) {
    ERR_clear_error();
    return config::Error{texts::kContextFailed};
  }
  SSL_CTX* c = ctx.get();
  constexpr long kModes = SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                          SSL_MODE_RELEASE_BUFFERS;
  const bool policy =
      SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) == 1 &&
      SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) == 1 &&
      SSL_CTX_set_cipher_list(c, kTls12Ciphers) == 1 && SSL_CTX_set1_groups_list(c, kGroups) == 1 &&
      SSL_CTX_set_session_id_context(c, kSessionContext, sizeof kSessionContext - 1) == 1;
  if (!policy) {
    ERR_clear_error();
    return config::Error{texts::kContextFailed};
  }
  // No renegotiation (a client could make the server redo the costly part at will), the
  // server's order of suites, no compression.
  SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                             SSL_OP_NO_COMPRESSION);
  SSL_CTX_clear_options(c, SSL_OP_NO_TICKET);
  SSL_CTX_set_mode(c, kModes);
  SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);  // no client certificate is asked for
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_SERVER);
  SSL_CTX_set_alpn_select_cb(c, select_protocol, nullptr);
  if (!use_certificates(c, certificate_pem)) {
    ERR_clear_error();
    return config::Error{texts::kServerCertificateUnreadable};
  }
  if (!use_key(c, key_pem)) {
    ERR_clear_error();
    return config::Error{texts::kServerKeyUnusable};
  }
  return ctx;
}

}  // namespace tollamo::tls
