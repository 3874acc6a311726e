// The OpenSSL context a server's TLS connections are greeted with: TLS 1.2 and 1.3 only, ALPN
// `http/1.1`, no client certificates, the leaf and the authority's certificate as its chain.
#pragma once

#include <memory>
#include <string_view>

#include "config/result.hpp"

struct ssl_ctx_st;  // SSL_CTX

namespace tollamo::tls {

using ServerContext = std::shared_ptr<ssl_ctx_st>;

// A context serving `certificate_pem` (the leaf, then any chain) with `key_pem`.
config::Result<ServerContext> make_server_context(std::string_view certificate_pem,
                                                  std::string_view key_pem);

}  // namespace tollamo::tls
