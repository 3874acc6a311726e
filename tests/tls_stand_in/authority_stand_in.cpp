// Until the certificate room's own authority is in the tree: a plain self-signed P-256
// authority kept in the same folder, enough for the page's commands and their tests (info,
// reset, desktop trust). It signs nothing. src/main/CMakeLists.txt builds it only while no
// `tollamo_tls` target exists, so the real room replaces it without a change here.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "config/utf8_path.hpp"
#include "tls/authority.hpp"

namespace tollamo::tls {
namespace {

namespace fs = std::filesystem;

class StandInAuthority final : public Authority {
 public:
  explicit StandInAuthority(X509* cert) : cert_(cert, X509_free) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    der_.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    unsigned char md[32];
    unsigned int len = 0;
    X509_digest(cert, EVP_sha256(), md, &len);
    static const char* hex = "0123456789ABCDEF";
    for (unsigned i = 0; i < len; ++i) {
      if (i) fingerprint_ += ':';
      fingerprint_ += hex[md[i] >> 4];
      fingerprint_ += hex[md[i] & 15];
    }
    char cn[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    common_name_ = cn;
  }
  const std::string& certificate_der() const override { return der_; }
  std::string certificate_pem() const override {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert_.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
  }
  const std::string& fingerprint() const override { return fingerprint_; }
  const std::string& common_name() const override { return common_name_; }
  config::Result<Leaf> sign(const LeafNames&, std::chrono::system_clock::time_point) const override {
    return config::Error{"证书功能尚未就绪"};
  }

 private:
  std::unique_ptr<X509, decltype(&X509_free)> cert_;
  std::string der_, fingerprint_, common_name_;
};

fs::path cert_file(const fs::path& folder) { return folder / "ca.crt.pem"; }
fs::path key_file(const fs::path& folder) { return folder / "ca.key.pem"; }

config::Result<std::shared_ptr<const Authority>> make(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Tollamo 本机证书 (test)"),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                   std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   std::pair{NID_subject_key_identifier, "hash"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  FILE* k = std::fopen(key_file(folder).c_str(), "wb");
  if (k != nullptr) {
    ::fchmod(fileno(k), 0600);
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(k);
  }
  EVP_PKEY_free(key);
  FILE* c = std::fopen(cert_file(folder).c_str(), "wb");
  if (c == nullptr) {
    X509_free(cert);
    return config::Error{"无法写入证书：" + config::path_to_utf8(folder)};
  }
  PEM_write_X509(c, cert);
  std::fclose(c);
  return std::shared_ptr<const Authority>(std::make_shared<StandInAuthority>(cert));
}

}  // namespace

config::Result<std::shared_ptr<const Authority>> Authority::load_or_create(const fs::path& folder) {
  FILE* c = std::fopen(cert_file(folder).c_str(), "rb");
  if (c == nullptr) {
    return make(folder);
  }
  X509* cert = PEM_read_X509(c, nullptr, nullptr, nullptr);
  std::fclose(c);
  if (cert == nullptr) {
    return config::Error{"证书文件已损坏：" + config::path_to_utf8(cert_file(folder))};
  }
  return std::shared_ptr<const Authority>(std::make_shared<StandInAuthority>(cert));
}

config::Result<std::shared_ptr<const Authority>> Authority::recreate(const fs::path& folder) {
  std::error_code ec;
  fs::remove(cert_file(folder), ec);
  fs::remove(key_file(folder), ec);
  return make(folder);
}

fs::path authority_folder(const fs::path& config_folder) { return config_folder / "tls"; }

}  // namespace tollamo::tls
