// Owning handles for the OpenSSL objects this room makes, and the few conversions it needs
// (PEM and DER in memory, certificate times as system_clock time points).
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tollamo::tls {

struct OpenSslFree {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(ASN1_TIME* p) const { ASN1_TIME_free(p); }
};
using X509Ptr = std::unique_ptr<X509, OpenSslFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree>;

// Nothing when the text holds no certificate or key.
X509Ptr certificate_from_pem(std::string_view pem);
KeyPtr key_from_pem(std::string_view pem);
std::string certificate_to_pem(X509* certificate);
std::string certificate_to_der(X509* certificate);
// PKCS#8 PEM of a private key; the caller cleanses it when done.
std::string key_to_pem(EVP_PKEY* key);

std::chrono::system_clock::time_point to_time_point(const ASN1_TIME* time);

}  // namespace tollamo::tls
