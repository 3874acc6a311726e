// Shared pieces of the certificate room's tests: a temporary folder, whole-file reads and
// writes, a chain check with OpenSSL's own verifier, and a certificate signed with the
// authority's key directly (what a thief holding the key could make).
#pragma once

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/utf8_path.hpp"
#include "tls/authority.hpp"
#include "tls/key_files.hpp"
#include "tls/openssl_handles.hpp"

namespace tollamo::tls::test {

class TempFolder {
 public:
  TempFolder() {
    unsigned char random[8];
    RAND_bytes(random, sizeof random);
    std::string name = "tollamo-tls-";
    for (const unsigned char c : random) {
      name += "0123456789abcdef"[c >> 4];
      name += "0123456789abcdef"[c & 15];
    }
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline X509Ptr certificate_of(const Authority& authority) {
  return certificate_from_pem(authority.certificate_pem());
}

// X509_V_OK, or the verifier's error for `leaf_pem` as a TLS server certificate issued by
// `authority`, checked as the client checks it: for `ip` or `host` when given.
inline int verify_leaf(const Authority& authority, const std::string& leaf_pem,
                       const std::string& ip = {}, const std::string& host = {}) {
  const X509Ptr root = certificate_of(authority);
  const X509Ptr leaf = certificate_from_pem(leaf_pem);
  if (!root || !leaf) {
    return X509_V_ERR_UNSPECIFIED;
  }
  const std::unique_ptr<X509_STORE, OpenSslFree> store(X509_STORE_new());
  X509_STORE_add_cert(store.get(), root.get());
  const std::unique_ptr<X509_STORE_CTX, OpenSslFree> context(X509_STORE_CTX_new());
  X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), nullptr);
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  if (!ip.empty()) {
    X509_VERIFY_PARAM_set1_ip_asc(param, ip.c_str());
  }
  if (!host.empty()) {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  if (X509_verify_cert(context.get()) == 1) {
    return X509_V_OK;
  }
  const int error = X509_STORE_CTX_get_error(context.get());
  return error == X509_V_OK ? X509_V_ERR_UNSPECIFIED : error;
}

// A server certificate for exactly `alt_names` (OpenSSL's "IP:..."/"DNS:..." form), signed
// with the authority's key as read from its key file, bypassing the authority's own checks.
inline std::string forge_leaf(const std::filesystem::path& folder, const std::string& alt_names) {
  config::Result<std::string> key_text = platform::read_key_file(folder / "ca.key");
  EXPECT_TRUE(key_text.ok()) << (key_text.ok() ? "" : key_text.error());
  if (!key_text) {
    return {};
  }
  const KeyPtr authority_key = key_from_pem(*key_text);
  const X509Ptr authority = certificate_from_pem(read_all(folder / "ca.crt"));
  const KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  const X509Ptr leaf(X509_new());
  X509_set_version(leaf.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(leaf.get()), 4242);
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(authority.get()));
  X509_gmtime_adj(X509_getm_notBefore(leaf.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(leaf.get()), 86400 * 30);
  X509_set_pubkey(leaf.get(), key.get());
  X509V3_CTX context;
  X509V3_set_ctx(&context, authority.get(), leaf.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] :
       std::vector<std::pair<int, std::string>>{{NID_basic_constraints, "critical,CA:FALSE"},
                                                {NID_ext_key_usage, "serverAuth"},
                                                {NID_authority_key_identifier, "keyid:always"},
                                                {NID_subject_alt_name, alt_names}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    EXPECT_NE(extension, nullptr) << value;
    X509_add_ext(leaf.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  EXPECT_GT(X509_sign(leaf.get(), authority_key.get(), EVP_sha256()), 0);
  return certificate_to_pem(leaf.get());
}

inline void expect_nothing_key_like(const std::string& text) {
  EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << text;
}

}  // namespace tollamo::tls::test
