// The certificates themselves: the authority's self-signed one with its name constraint, and
// the server certificates it signs. No files here; authority.cpp keeps them.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "config/result.hpp"
#include "tls/authority.hpp"
#include "tls/openssl_handles.hpp"

namespace tollamo::tls {

struct AuthorityPair {
  X509Ptr certificate;
  KeyPtr key;
};

// A new P-256 key and its self-signed CA certificate named `common_name`, valid from an hour
// before `now` for ten years, permitted only the private IPv4 blocks, 127.0.0.0/8, `localhost`
// and names under `local`, and no IPv6 address. Nothing when OpenSSL fails.
std::optional<AuthorityPair> make_authority(std::string_view common_name,
                                            std::chrono::system_clock::time_point now);

// Whether `certificate` is one make_authority makes: a CA on a P-256 key with the critical
// name constraint, and `key` its private key.
bool is_authority_pair(X509* certificate, EVP_PKEY* key);

// A server certificate for the names of `names` the constraint permits (the others are left
// out, and Leaf::names lists what was signed), from an hour before `now` until
// min(now + 397 days, the authority's end).
config::Result<Leaf> sign_leaf(X509* authority, EVP_PKEY* authority_key, const LeafNames& names,
                               std::chrono::system_clock::time_point now);

}  // namespace tollamo::tls
