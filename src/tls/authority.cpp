// The authority's files: ca.crt (PEM) and ca.key (the key, protected per platform) in the
// private folder, made under a lock so two processes starting at once end with one authority,
// and checked on every load; a damaged or unsafe file is an error, never replaced unasked.
#include "tls/authority.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <mutex>
#include <system_error>

#include "config/config_store.hpp"
#include "config/platform.hpp"
#include "config/system_text.hpp"
#include "config/utf8_path.hpp"
#include "tls/certificates.hpp"
#include "tls/key_files.hpp"
#include "tls/names.hpp"
#include "tls/texts.hpp"

namespace tollamo::tls {
namespace {

namespace fs = std::filesystem;
using config::Error;
using config::Result;

constexpr const char kCertificateFile[] = "ca.crt";
constexpr const char kKeyFile[] = "ca.key";
constexpr const char kLockFile[] = "ca.lock";
// Files being written carry these names until they are complete.
constexpr std::string_view kNewCertificate = "ca.crt.new-";
constexpr std::string_view kNewKey = "ca.key.new-";

// Wipes a string that held key material when it goes.
struct Cleansed {
  std::string& text;
  ~Cleansed() { OPENSSL_cleanse(text.data(), text.size()); }
};

std::string hex(const unsigned char* bytes, std::size_t size, bool pairs) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    if (pairs && i > 0) {
      out += ':';
    }
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

class FileAuthority final : public Authority {
 public:
  FileAuthority(X509Ptr certificate, KeyPtr key)
      : certificate_(std::move(certificate)), key_(std::move(key)) {
    der_ = certificate_to_der(certificate_.get());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(certificate_.get(), EVP_sha256(), digest, &size) == 1) {
      fingerprint_ = hex(digest, size, true);
    }
    X509_NAME* subject = X509_get_subject_name(certificate_.get());
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    unsigned char* utf8 = nullptr;
    const int length = at < 0
                           ? -1
                           : ASN1_STRING_to_UTF8(
                                 &utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (length >= 0) {
      common_name_.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    }
    OPENSSL_free(utf8);
    not_after_ = to_time_point(X509_get0_notAfter(certificate_.get()));
  }

  const std::string& certificate_der() const override { return der_; }
  std::string certificate_pem() const override {
    return tls::certificate_to_pem(certificate_.get());
  }
  const std::string& fingerprint() const override { return fingerprint_; }
  const std::string& common_name() const override { return common_name_; }
  std::chrono::system_clock::time_point not_after() const override { return not_after_; }

  Result<Leaf> sign(const LeafNames& names,
                    std::chrono::system_clock::time_point now) const override {
    // Every running server's cache may sign at once; one key object, one signer at a time.
    const std::lock_guard<std::mutex> hold(signing_);
    return sign_leaf(certificate_.get(), key_.get(), names, now);
  }

 private:
  X509Ptr certificate_;
  KeyPtr key_;
  std::string der_;
  std::string fingerprint_;
  std::string common_name_;
  std::chrono::system_clock::time_point not_after_;
  mutable std::mutex signing_;
};

bool present(const fs::path& path, std::error_code& ec) {
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec == std::errc::no_such_file_or_directory) {
    ec.clear();
  }
  return !ec && fs::exists(status);
}

Error file_error(const char* text, const fs::path& path, const std::error_code& ec) {
  return Error{text + config::path_to_utf8(path) + "：" + config::system_text(ec)};
}

Result<std::shared_ptr<const Authority>> load(const fs::path& folder) {
  const fs::path key_path = folder / kKeyFile;
  const fs::path certificate_path = folder / kCertificateFile;
  // The key's protection is judged first: an unsafe key is refused whatever else is wrong.
  Result<std::string> key_text = platform::read_key_file(key_path);
  if (!key_text) {
    return Error{key_text.error()};
  }
  const Cleansed wipe{*key_text};
  std::string certificate_text;
  if (const std::error_code ec = config::platform::read_file(certificate_path, certificate_text)) {
    return file_error(texts::kReadFailed, certificate_path, ec);
  }
  X509Ptr certificate = certificate_from_pem(certificate_text);
  if (!certificate) {
    return Error{texts::kCertificateDamaged + config::path_to_utf8(certificate_path)};
  }
  KeyPtr key = key_from_pem(*key_text);
  if (!key) {
    return Error{texts::kKeyDamaged + config::path_to_utf8(key_path)};
  }
  if (!is_authority_pair(certificate.get(), key.get())) {
    return Error{texts::kPairMismatch + config::path_to_utf8(folder)};
  }
  return std::shared_ptr<const Authority>(
      std::make_shared<FileAuthority>(std::move(certificate), std::move(key)));
}

// Left by a process that ended while writing; only the lock's holder writes, so any such file
// is stale.
void remove_unfinished(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = config::path_to_utf8(it->path().filename());
    if (name.starts_with(kNewCertificate) || name.starts_with(kNewKey)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// Makes a new authority in `folder` (the lock held). `replace` false: an authority that
// appeared meanwhile is kept and loaded instead.
Result<std::shared_ptr<const Authority>> create(const fs::path& folder, bool replace) {
  remove_unfinished(folder);
  std::optional<AuthorityPair> pair =
      make_authority(authority_common_name(platform::user_name(), platform::host_name()),
                     std::chrono::system_clock::now());
  if (!pair) {
    return Error{texts::kCreateFailed};
  }
  const std::string certificate_text = certificate_to_pem(pair->certificate.get());
  std::string key_text = key_to_pem(pair->key.get());
  const Cleansed wipe{key_text};
  unsigned char random[8];
  if (certificate_text.empty() || key_text.empty() || RAND_bytes(random, sizeof random) != 1) {
    return Error{texts::kCreateFailed};
  }
  const std::string suffix = hex(random, sizeof random, false);
  const fs::path new_certificate =
      folder / config::path_from_utf8(std::string(kNewCertificate) + suffix);
  const fs::path new_key = folder / config::path_from_utf8(std::string(kNewKey) + suffix);
  const auto discard = [&] {
    std::error_code ignored;
    fs::remove(new_certificate, ignored);
    fs::remove(new_key, ignored);
  };
  if (const std::error_code ec = platform::write_new_file(new_key, key_text, true)) {
    return file_error(texts::kWriteFailed, new_key, ec);
  }
  if (const std::error_code ec =
          platform::write_new_file(new_certificate, certificate_text, false)) {
    discard();
    return file_error(texts::kWriteFailed, new_certificate, ec);
  }
  // The key goes first: a process that finds a key already there has touched nothing yet.
  if (const std::error_code ec = platform::publish(new_key, folder / kKeyFile, replace)) {
    discard();
    if (ec == std::errc::file_exists) {
      return load(folder);
    }
    return file_error(texts::kWriteFailed, folder / kKeyFile, ec);
  }
  if (const std::error_code ec =
          platform::publish(new_certificate, folder / kCertificateFile, replace)) {
    discard();
    return file_error(texts::kWriteFailed, folder / kCertificateFile, ec);
  }
  return std::shared_ptr<const Authority>(
      std::make_shared<FileAuthority>(std::move(pair->certificate), std::move(pair->key)));
}

}  // namespace

Result<std::shared_ptr<const Authority>> Authority::load_or_create(const fs::path& folder) {
  if (Result<void> ready = platform::prepare_private_folder(folder); !ready) {
    return Error{ready.error()};
  }
  Result<std::unique_ptr<platform::FolderLock>> lock = platform::lock_folder(folder / kLockFile);
  if (!lock) {
    return Error{lock.error()};
  }
  std::error_code ec;
  const bool has_key = present(folder / kKeyFile, ec);
  const bool has_certificate = !ec && present(folder / kCertificateFile, ec);
  if (ec) {
    return file_error(texts::kReadFailed, folder, ec);
  }
  if (has_key && has_certificate) {
    return load(folder);
  }
  if (has_key || has_certificate) {
    return Error{texts::kHalfMissing + config::path_to_utf8(folder)};
  }
  return create(folder, false);
}

Result<std::shared_ptr<const Authority>> Authority::recreate(const fs::path& folder) {
  if (Result<void> ready = platform::prepare_private_folder(folder); !ready) {
    return Error{ready.error()};
  }
  Result<std::unique_ptr<platform::FolderLock>> lock = platform::lock_folder(folder / kLockFile);
  if (!lock) {
    return Error{lock.error()};
  }
  return create(folder, true);
}

fs::path authority_folder() {
  return config::config_file_path().parent_path() / "tls";
}

}  // namespace tollamo::tls
