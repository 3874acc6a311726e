// Building the authority's certificate and the server certificates it signs, with OpenSSL.
#include "tls/certificates.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <optional>

#include "tls/names.hpp"
#include "tls/texts.hpp"

namespace tollamo::tls {
namespace {

using std::chrono::system_clock;

constexpr auto kBackdate = std::chrono::hours(1);  // a client whose clock is a little behind
// Counted from the backdated start, so an authority made at 12:00 begins at 11:00 and ends at
// 11:00, 3650 days later.
constexpr auto kAuthorityLife = std::chrono::hours(24) * 3650;  // 3650 days: under ten years
// Counted from `now`, not from the backdated start. It is an upper limit: sign_leaf cuts it short
// when the authority ends sooner.
constexpr auto kLeafLife = std::chrono::hours(24) * 397;

// What the authority may sign. `local` without a leading dot: OpenSSL and Chromium both read it
// as "local and every name under it" (RFC 5280's own form, so every verifier reads it alike),
// and a bare `local` is never signed (names.cpp).
constexpr const char* kNameConstraints =
    "critical,"
    "permitted;IP:10.0.0.0/255.0.0.0,"
    "permitted;IP:172.16.0.0/255.240.0.0,"
    "permitted;IP:192.168.0.0/255.255.0.0,"
    "permitted;IP:127.0.0.0/255.0.0.0,"
    "permitted;DNS:localhost,"
    "permitted;DNS:local,"
    "excluded;IP:::/::";

// Null when OpenSSL cannot make the key; both callers test for that before using it. The two null
// arguments choose the default library context and no property query.
KeyPtr new_p256_key() {
  return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

// The type is checked first because only an EC key has a group to name. OpenSSL reports P-256
// under the name prime256v1, and `length` leaves out the terminator, so the comparison covers
// exactly those ten characters.
bool is_p256(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t length = 0;
  return EVP_PKEY_is_a(key, "EC") == 1 &&
         EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
         std::string_view(group, length) == "prime256v1";
}

// 16 random bytes, the first below 0x80 and not zero, so the number is positive and its DER
// form is exactly 16 bytes.
bool set_random_serial(X509* certificate) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return false;
  }
  // DER integers are signed: a first byte of 0x80 or more would need a zero byte before it, making
  // 17 bytes. 0xE3 becomes 0x63 here.
  bytes[0] &= 0x7f;
  // Both 0x00 and 0x80 arrive here as zero. A leading zero byte would vanish from the number and
  // shorten its DER form, so it becomes 1.
  if (bytes[0] == 0) {
    bytes[0] = 1;
  }
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  // X509_get_serialNumber returns the certificate's own field, which is filled in place, so only
  // `number` is left to free. BN_free accepts null, which covers a failed BN_bin2bn.
  const bool ok = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
  BN_free(number);
  return ok;
}

// Writes into the certificate's own two time fields, so there is nothing to free. ASN1_TIME holds
// whole seconds, so fractions of `from` and `to` are lost.
bool set_times(X509* certificate, system_clock::time_point from, system_clock::time_point to) {
  return ASN1_TIME_set(X509_getm_notBefore(certificate), system_clock::to_time_t(from)) &&
         ASN1_TIME_set(X509_getm_notAfter(certificate), system_clock::to_time_t(to));
}

// A null `issuer` means self-signed: the new subject then serves as issuer too. Both set calls
// copy the name, which is why `subject` may be freed on return. A leaf passes the authority's
// subject here, so that verifiers can match the two certificates by name.
bool set_common_name(X509* certificate, std::string_view name, X509_NAME* issuer) {
  const std::unique_ptr<X509_NAME, OpenSslFree> subject(X509_NAME_new());
  return subject &&
         X509_NAME_add_entry_by_NID(subject.get(), NID_commonName, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(name.data()),
                                    static_cast<int>(name.size()), -1, 0) == 1 &&
         X509_set_subject_name(certificate, subject.get()) == 1 &&
         X509_set_issuer_name(certificate, issuer ? issuer : subject.get()) == 1;
}

// `value` is in OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. `context` supplies the certificates that values such as "hash" and "keyid:always" are
// computed from. X509_add_ext stores a copy, so the extension is freed here whether or not it was
// added.
bool add_extension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  if (!extension) {
    return false;
  }
  const bool ok = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

bool add_general_name(GENERAL_NAMES* names, int type, const unsigned char* bytes, int length) {
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_STRING* value = type == GEN_IPADD ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new();
  // Until GENERAL_NAME_set0_value runs, `name` and `value` are separate and both must be freed;
  // either may be null, which the free functions accept.
  if (!name || !value || ASN1_STRING_set(value, bytes, length) != 1) {
    GENERAL_NAME_free(name);
    ASN1_STRING_free(value);
    return false;
  }
  GENERAL_NAME_set0_value(name, type, value);
  // `name` owns `value` by now, so freeing `name` releases both. After a successful push the list
  // owns `name`, and the caller frees it with the list.
  if (sk_GENERAL_NAME_push(names, name) <= 0) {
    GENERAL_NAME_free(name);
    return false;
  }
  return true;
}

// Expects names that have passed through signable. Anything else could hold an address that does
// not parse, and the result of parse_ipv4 is dereferenced without a test.
bool add_subject_alt_names(X509* certificate, const LeafNames& names) {
  GENERAL_NAMES* list = sk_GENERAL_NAME_new_null();
  bool ok = list != nullptr;
  for (const std::string& text : names.ipv4) {
    const std::uint32_t address = *parse_ipv4(text);
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
        static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
    // `ok` is tested first, so nothing is pushed onto a null list or after an earlier failure.
    ok = ok && add_general_name(list, GEN_IPADD, bytes, 4);
  }
  for (const std::string& dns : names.dns) {
    ok = ok && add_general_name(list, GEN_DNS, reinterpret_cast<const unsigned char*>(dns.data()),
                                static_cast<int>(dns.size()));
  }
  // The list is encoded into the certificate, not handed over, so it is freed afterwards in either
  // case. The 0 marks the extension as not critical.
  ok = ok && X509_add1_ext_i2d(certificate, NID_subject_alt_name, list, 0, X509V3_ADD_DEFAULT) == 1;
  GENERAL_NAMES_free(list);
  return ok;
}

// The names of `asked` the constraint lets the authority sign, each once, in their order.
LeafNames signable(const LeafNames& asked) {
  LeafNames out;
  for (const std::string& text : asked.ipv4) {
    const std::optional<std::uint32_t> address = parse_ipv4(text);
    // An address that does not parse or is not permitted is dropped without an error; sign_leaf
    // reports one only when no name at all remains.
    if (address && permitted_ipv4(*address)) {
      std::string formatted = format_ipv4(*address);
      // Duplicates are looked for in the formatted text, the same form that is stored, not in the
      // text as asked.
      if (std::find(out.ipv4.begin(), out.ipv4.end(), formatted) == out.ipv4.end()) {
        out.ipv4.push_back(std::move(formatted));
      }
    }
  }
  for (const std::string& text : asked.dns) {
    std::optional<std::string> name = permitted_dns_name(text);
    if (name && std::find(out.dns.begin(), out.dns.end(), *name) == out.dns.end()) {
      out.dns.push_back(std::move(*name));
    }
  }
  return out;
}

}  // namespace

std::optional<AuthorityPair> make_authority(std::string_view common_name,
                                            system_clock::time_point now) {
  AuthorityPair pair{X509Ptr(X509_new()), new_p256_key()};
  X509* certificate = pair.certificate.get();
  if (!certificate || !pair.key) {
    return std::nullopt;
  }
  X509V3_CTX context;
  // The certificate is both issuer and subject in the context, as it signs itself.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  // The order matters: the public key is set before the subject key identifier, whose "hash" is
  // computed from it, and the signature comes last because it covers everything before it.
  // `pathlen:0` lets the authority sign server certificates but no further authority. X509_sign
  // returns the signature's length, hence the test against 0.
  const bool ok =
      X509_set_version(certificate, X509_VERSION_3) == 1 && set_random_serial(certificate) &&
      set_common_name(certificate, common_name, nullptr) &&
      set_times(certificate, now - kBackdate, now - kBackdate + kAuthorityLife) &&
      X509_set_pubkey(certificate, pair.key.get()) == 1 &&
      add_extension(certificate, &context, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
      add_extension(certificate, &context, NID_key_usage, "critical,keyCertSign,cRLSign") &&
      add_extension(certificate, &context, NID_subject_key_identifier, "hash") &&
      add_extension(certificate, &context, NID_name_constraints, kNameConstraints) &&
      X509_sign(certificate, pair.key.get(), EVP_sha256()) > 0;
  if (!ok) {
    return std::nullopt;
  }
  return pair;
}

// Verifying the certificate with its own key shows that it is self-signed. X509_check_ca must
// return exactly 1, since its other non-zero values stand for older or looser kinds of CA.
// `constraint` is negative when the extension is absent, so it is tested before being used as an
// index. The end date is not looked at here; sign_leaf does that.
bool is_authority_pair(X509* certificate, EVP_PKEY* key) {
  const int constraint = X509_get_ext_by_NID(certificate, NID_name_constraints, -1);
  return is_p256(key) && X509_check_private_key(certificate, key) == 1 &&
         X509_verify(certificate, key) == 1 && X509_check_ca(certificate) == 1 && constraint >= 0 &&
         X509_EXTENSION_get_critical(X509_get_ext(certificate, constraint)) == 1;
}

config::Result<Leaf> sign_leaf(X509* authority, EVP_PKEY* authority_key, const LeafNames& names,
                               system_clock::time_point now) {
  Leaf leaf;
  leaf.names = signable(names);
  if (leaf.names.ipv4.empty() && leaf.names.dns.empty()) {
    return config::Error{texts::kNoNames};
  }
  const system_clock::time_point authority_end = to_time_point(X509_get0_notAfter(authority));
  // A leaf is of no use after its authority ends. With 100 days left to the authority the leaf
  // gets 100 days; with 1000 left it gets 397.
  const system_clock::time_point end = std::min(now + kLeafLife, authority_end);
  if (end <= now) {
    return config::Error{texts::kAuthorityEnded};
  }
  const X509Ptr certificate(X509_new());
  const KeyPtr key = new_p256_key();
  if (!certificate || !key) {
    return config::Error{texts::kSignFailed};
  }
  X509V3_CTX context;
  // The authority is the issuer here, so "keyid:always" takes the identifier from the authority's
  // certificate and fails if it has none.
  X509V3_set_ctx(&context, authority, certificate.get(), nullptr, nullptr, 0);
  const bool ok =
      X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
      set_random_serial(certificate.get()) &&
      set_common_name(certificate.get(), "Tollamo", X509_get_subject_name(authority)) &&
      set_times(certificate.get(), now - kBackdate, end) &&
      X509_set_pubkey(certificate.get(), key.get()) == 1 &&
      add_extension(certificate.get(), &context, NID_basic_constraints, "critical,CA:FALSE") &&
      add_extension(certificate.get(), &context, NID_key_usage, "critical,digitalSignature") &&
      add_extension(certificate.get(), &context, NID_ext_key_usage, "serverAuth") &&
      add_extension(certificate.get(), &context, NID_subject_key_identifier, "hash") &&
      add_extension(certificate.get(), &context, NID_authority_key_identifier, "keyid:always") &&
      add_subject_alt_names(certificate.get(), leaf.names) &&
      X509_sign(certificate.get(), authority_key, EVP_sha256()) > 0;
  if (!ok) {
    return config::Error{texts::kSignFailed};
  }
  leaf.certificate_pem = certificate_to_pem(certificate.get());
  leaf.key_pem = key_to_pem(key.get());
  // Read back from the certificate, so it is the whole second clients will see and not the finer
  // `end`.
  leaf.not_after = to_time_point(X509_get0_notAfter(certificate.get()));
  if (leaf.certificate_pem.empty() || leaf.key_pem.empty()) {
    return config::Error{texts::kSignFailed};
  }
  return leaf;
}

}  // namespace tollamo::tls
