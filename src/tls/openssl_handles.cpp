// Conversions between OpenSSL objects and the bytes and times the room hands out.
#include "tls/openssl_handles.hpp"

#include <openssl/pem.h>

namespace tollamo::tls {
namespace {

// The BIO reads the caller's bytes in place without copying them, so they must outlive it.
BioPtr reading(std::string_view bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// `data` points into the BIO's own buffer; the copy has to be made before the BIO is freed. An
// empty BIO gives an empty string.
std::string drain(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size > 0 ? size : 0));
}

}  // namespace

// Reads the first certificate in the text and ignores what follows it.
X509Ptr certificate_from_pem(std::string_view pem) {
  const BioPtr bio = reading(pem);
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

KeyPtr key_from_pem(std::string_view pem) {
  const BioPtr bio = reading(pem);
  // An empty pass phrase: the key is never encrypted by pass phrase, and a prompt must not come.
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(""))
                    : nullptr);
}

// The certificate stays the caller's; a failure gives an empty string.
std::string certificate_to_pem(X509* certificate) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) {
    return {};
  }
  return drain(bio.get());
}

std::string certificate_to_der(X509* certificate) {
  unsigned char* der = nullptr;
  // With a null `der` OpenSSL allocates the buffer itself, so it must be released with
  // OPENSSL_free.
  const int size = i2d_X509(certificate, &der);
  if (size <= 0) {
    return {};
  }
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return out;
}

std::string key_to_pem(EVP_PKEY* key) {
  // The BIO's buffer lies in OpenSSL's secure heap when one is set up, but the returned string is
  // ordinary memory. The null cipher below writes the key unencrypted.
  const BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  return drain(bio.get());
}

std::chrono::system_clock::time_point to_time_point(const ASN1_TIME* time) {
  const std::unique_ptr<ASN1_TIME, OpenSslFree> epoch(ASN1_TIME_set(nullptr, 0));
  int days = 0;
  int seconds = 0;
  // Measures from 1970 in days and seconds, which keeps the local time zone out of it: 1 day and
  // 3600 seconds give 25 hours after the epoch. A failure returns the epoch itself.
  if (!epoch || ASN1_TIME_diff(&days, &seconds, epoch.get(), time) != 1) {
    return {};
  }
  return std::chrono::system_clock::time_point{} + std::chrono::hours(24) * days +
         std::chrono::seconds(seconds);
}

}  // namespace tollamo::tls
