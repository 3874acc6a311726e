// The TLS context of a server: its certificate chain and key, TLS 1.2 and 1.3 only, no client
// certificates, no renegotiation, the server's own order of ciphers.
#include "tls/server_context.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "tls/openssl_handles.hpp"
#include "tls/texts.hpp"

namespace tollamo::tls {

config::Result<ServerContext> make_server_context(std::string_view certificate_pem,
                                                  std::string_view key_pem) {
  ServerContext context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  if (!context) {
    return config::Error{texts::kContextFailed};
  }
  SSL_CTX* ctx = context.get();
  bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set1_groups_list(ctx, "P-256:X25519") == 1;
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);

  const BioPtr chain(
      BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())));
  X509Ptr leaf(chain ? PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr) : nullptr);
  ok = ok && leaf && SSL_CTX_use_certificate(ctx, leaf.get()) == 1;
  while (ok) {
    X509Ptr next(PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr));
    if (!next) {
      ERR_clear_error();  // the end of the text
      break;
    }
    ok = SSL_CTX_add1_chain_cert(ctx, next.get()) == 1;
  }
  const KeyPtr key = key_from_pem(key_pem);
  ok = ok && key && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1 &&
       SSL_CTX_check_private_key(ctx) == 1;
  if (!ok) {
    ERR_clear_error();
    return config::Error{texts::kContextFailed};
  }
  return context;
}

}  // namespace tollamo::tls
