// src/tls, certificates for HTTPS on the LAN: the user's own small certificate authority, the
// server certificates it signs for the addresses a server answers on, and the TLS context a
// connection is greeted with. It knows nothing of sockets, HTTP, folders or the manager; the
// transport (src/http) only receives the finished OpenSSL context.
//
// The authority may sign only for private IPv4 blocks, 127.0.0.0/8, `localhost` and names under
// `.local` (a critical name constraint), so a stolen key cannot speak for any public site. Its
// key never leaves this machine: it is not served, logged or written to config.json.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/result.hpp"

namespace tollamo::tls {

// What a server certificate is made for.
struct LeafNames {
  std::vector<std::string> ipv4;  // dotted quads: each LAN address, and 127.0.0.1
  std::vector<std::string> dns;   // `localhost`, `HOSTNAME.local`
};

// A server certificate and its private key, PEM, held in memory only.
struct Leaf {
  std::string certificate_pem;
  std::string key_pem;
  LeafNames names;
  std::chrono::system_clock::time_point not_after;
};

class Authority {
 public:
  // The authority kept in `folder` (<config folder>/tls): made on first need, else loaded and
  // checked. Refused with the Chinese reason when the key file can be read by another user
  // (POSIX), cannot be decrypted for this user (Windows), or is damaged. Two processes making
  // it at once end with one authority, which both use.
  static config::Result<std::shared_ptr<const Authority>> load_or_create(
      const std::filesystem::path& folder);
  // Replaces the authority in `folder` with a new one; every device must trust it again.
  static config::Result<std::shared_ptr<const Authority>> recreate(
      const std::filesystem::path& folder);

  virtual ~Authority() = default;

  virtual const std::string& certificate_der() const = 0;
  virtual std::string certificate_pem() const = 0;
  // SHA-256 of the DER certificate: upper-case hex pairs joined by ':'.
  virtual const std::string& fingerprint() const = 0;
  // The subject's common name, e.g. "Tollamo 本机证书 (user@host)".
  virtual const std::string& common_name() const = 0;
  // The authority's own end; no leaf it signs outlives it.
  virtual std::chrono::system_clock::time_point not_after() const = 0;
  // A new leaf for `names`, valid from a little before `now` for at most 397 days and never past
  // the authority's own end.
  virtual config::Result<Leaf> sign(const LeafNames& names,
                                    std::chrono::system_clock::time_point now) const = 0;
};

// The folder that holds the user's authority: `tls` beside config.json, recomputed on every call
// as config_file_path() is.
std::filesystem::path authority_folder();

}  // namespace tollamo::tls
