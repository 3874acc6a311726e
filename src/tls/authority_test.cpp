// The authority as the program and a thief would meet it: its certificate read back with
// OpenSSL, leaves checked by OpenSSL's verifier, certificates signed with the stolen key refused
// by the name constraint, damaged files, reloading, resetting and racing creators.
#include "tls/authority.hpp"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <thread>

#include "tls/names.hpp"
#include "tls/texts.hpp"
#include "tls/tls_test_support.hpp"

namespace tollamo::tls {
namespace {

using std::chrono::system_clock;
using test::TempFolder;

std::shared_ptr<const Authority> make(const std::filesystem::path& folder) {
  auto result = Authority::load_or_create(folder);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? *result : nullptr;
}

std::string subtree_text(const GENERAL_SUBTREE* subtree) {
  const GENERAL_NAME* base = subtree->base;
  if (base->type == GEN_DNS) {
    const ASN1_IA5STRING* dns = base->d.dNSName;
    return "DNS:" + std::string(reinterpret_cast<const char*>(dns->data), dns->length);
  }
  if (base->type == GEN_IPADD) {
    const ASN1_OCTET_STRING* ip = base->d.iPAddress;
    std::string out = "IP:";
    for (int i = 0; i < ip->length; ++i) {
      if (i > 0) {
        out += i == ip->length / 2 ? '/' : '.';
      }
      out += std::to_string(ip->data[i]);
    }
    return out;
  }
  return "other";
}

std::vector<std::string> subtrees(const STACK_OF(GENERAL_SUBTREE) * list) {
  std::vector<std::string> out;
  for (int i = 0; i < sk_GENERAL_SUBTREE_num(list); ++i) {
    out.push_back(subtree_text(sk_GENERAL_SUBTREE_value(list, i)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool extension_is_critical(X509* certificate, int nid) {
  const int at = X509_get_ext_by_NID(certificate, nid, -1);
  return at >= 0 && X509_EXTENSION_get_critical(X509_get_ext(certificate, at)) == 1;
}

TEST(Authority, IsMadeOnFirstNeedWithTheNameConstraint) {
  TempFolder home;
  const auto authority = make(home.path() / "tls");
  ASSERT_TRUE(authority);
  const X509Ptr ca = test::certificate_of(*authority);
  ASSERT_TRUE(ca);

  EXPECT_EQ(authority->common_name(),
            authority_common_name(platform::user_name(), platform::host_name()));
  EXPECT_TRUE(authority->common_name().starts_with("Tollamo 本机证书 ("));
  // The stored name is UTF-8, read back through OpenSSL's own decoding.
  X509_NAME* subject = X509_get_subject_name(ca.get());
  const X509_NAME_ENTRY* cn =
      X509_NAME_get_entry(subject, X509_NAME_get_index_by_NID(subject, NID_commonName, -1));
  EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(cn)), V_ASN1_UTF8STRING);

  EVP_PKEY* key = X509_get0_pubkey(ca.get());
  char group[64] = {};
  std::size_t length = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, &length), 1);
  EXPECT_EQ(std::string(group, length), "prime256v1");

  int days = 0;
  int seconds = 0;
  ASSERT_EQ(
      ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(ca.get()), X509_get0_notAfter(ca.get())),
      1);
  EXPECT_LE(days, 3652);  // ten years, leap days included
  EXPECT_GE(days, 3600);
  EXPECT_LE(X509_cmp_current_time(X509_get0_notBefore(ca.get())), 0);

  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_TRUE(extension_is_critical(ca.get(), NID_basic_constraints));
  EXPECT_EQ(X509_get_pathlen(ca.get()), 0);
  EXPECT_TRUE(extension_is_critical(ca.get(), NID_key_usage));
  EXPECT_EQ(X509_get_key_usage(ca.get()),
            static_cast<std::uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  EXPECT_NE(X509_get0_subject_key_id(ca.get()), nullptr);

  ASSERT_TRUE(extension_is_critical(ca.get(), NID_name_constraints));
  NAME_CONSTRAINTS* constraints = static_cast<NAME_CONSTRAINTS*>(
      X509_get_ext_d2i(ca.get(), NID_name_constraints, nullptr, nullptr));
  ASSERT_NE(constraints, nullptr);
  EXPECT_EQ(subtrees(constraints->permittedSubtrees),
            (std::vector<std::string>{"DNS:local", "DNS:localhost", "IP:10.0.0.0/255.0.0.0",
                                      "IP:127.0.0.0/255.0.0.0", "IP:172.16.0.0/255.240.0.0",
                                      "IP:192.168.0.0/255.255.0.0"}));
  EXPECT_EQ(subtrees(constraints->excludedSubtrees),
            (std::vector<std::string>{
                "IP:0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0/0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0"}));
  NAME_CONSTRAINTS_free(constraints);

  // The fingerprint is the SHA-256 of the DER form, which is the PEM form's content.
  EXPECT_EQ(certificate_to_der(ca.get()), authority->certificate_der());
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(authority->certificate_der().data(), authority->certificate_der().size(), digest,
             &size, EVP_sha256(), nullptr);
  ASSERT_EQ(size, 32u);
  char first[3];
  std::snprintf(first, sizeof first, "%02X", digest[0]);
  EXPECT_EQ(authority->fingerprint().size(), 32u * 3 - 1);
  EXPECT_TRUE(authority->fingerprint().starts_with(std::string(first) + ":"));
  EXPECT_EQ(authority->not_after(), to_time_point(X509_get0_notAfter(ca.get())));

  for (const std::string& shown : {authority->certificate_pem(), authority->certificate_der(),
                                   authority->fingerprint(), authority->common_name()}) {
    test::expect_nothing_key_like(shown);
  }
}

struct LocalLeafCase {
  const char* label;
  LeafNames names;
  std::string ip;
  std::string host;
};

TEST(Authority, LeavesForLocalNamesVerifyAgainstIt) {
  TempFolder home;
  const auto authority = make(home.path() / "tls");
  ASSERT_TRUE(authority);
  const system_clock::time_point now = system_clock::now();
  const std::vector<LocalLeafCase> cases = {
      {"10/8", {{"10.20.30.40"}, {}}, "10.20.30.40", ""},
      {"192.168/16", {{"192.168.1.23"}, {}}, "192.168.1.23", ""},
      {"172.16/12", {{"172.31.0.9"}, {}}, "172.31.0.9", ""},
      {"loopback", {{"127.0.0.1"}, {}}, "127.0.0.1", ""},
      {"localhost", {{}, {"localhost"}}, "", "localhost"},
      {"NAME.local", {{}, {"Studio.local"}}, "", "studio.local"},
      {"all of them",
       {{"192.168.1.23", "127.0.0.1"}, {"localhost", "studio.local"}},
       "127.0.0.1",
       ""},
  };
  for (const LocalLeafCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto leaf = authority->sign(c.names, now);
    ASSERT_TRUE(leaf.ok()) << leaf.error();
    EXPECT_EQ(test::verify_leaf(*authority, leaf->certificate_pem, c.ip, c.host), X509_V_OK);
    test::expect_nothing_key_like(leaf->certificate_pem);

    const X509Ptr certificate = certificate_from_pem(leaf->certificate_pem);
    ASSERT_TRUE(certificate);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate.get());
    EXPECT_EQ(serial->length, 16);
    EXPECT_EQ(serial->type, V_ASN1_INTEGER);  // positive
    EXPECT_EQ(X509_check_ca(certificate.get()), 0);
    EXPECT_TRUE(X509_get_extended_key_usage(certificate.get()) & XKU_SSL_SERVER);
    EXPECT_EQ(X509_get_key_usage(certificate.get()),
              static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
    EXPECT_NE(X509_get0_authority_key_id(certificate.get()), nullptr);
    int days = 0;
    int seconds = 0;
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()),
                   X509_get0_notAfter(certificate.get()));
    EXPECT_EQ(days, 397);
    EXPECT_EQ(seconds, 3600);
    EXPECT_EQ(leaf->not_after, to_time_point(X509_get0_notAfter(certificate.get())));
    const KeyPtr key = key_from_pem(leaf->key_pem);
    ASSERT_TRUE(key);
    EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1);
  }

  // Near the authority's end a leaf ends with it, not after it; past its end nothing is signed.
  const auto late =
      authority->sign({{"10.0.0.1"}, {}}, authority->not_after() - std::chrono::hours(24 * 10));
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_EQ(late->not_after, authority->not_after());
  const auto after =
      authority->sign({{"10.0.0.1"}, {}}, authority->not_after() + std::chrono::hours(1));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), texts::kAuthorityEnded);
}

TEST(Authority, SignsOnlyThePermittedNamesItIsGiven) {
  TempFolder home;
  const auto authority = make(home.path() / "tls");
  ASSERT_TRUE(authority);
  const auto leaf = authority->sign(
      {{"8.8.8.8", "10.0.0.5", "010.0.0.6", "10.0.0.5", "192.168.1.300", "::1", "100.64.0.1"},
       {"example.com", "x.local", "bad_name.local", "*.local", "local", "a,DNS:example.com",
        "localhost"}},
      system_clock::now());
  ASSERT_TRUE(leaf.ok()) << leaf.error();
  EXPECT_EQ(leaf->names.ipv4, (std::vector<std::string>{"10.0.0.5"}));
  EXPECT_EQ(leaf->names.dns, (std::vector<std::string>{"x.local", "localhost"}));
  const X509Ptr certificate = certificate_from_pem(leaf->certificate_pem);
  GENERAL_NAMES* alt = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(sk_GENERAL_NAME_num(alt), 3);
  GENERAL_NAMES_free(alt);

  const auto none = authority->sign({{"8.8.8.8"}, {"example.com"}}, system_clock::now());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), texts::kNoNames);
}

TEST(Authority, ItsStolenKeyCannotSpeakForOtherNames) {
  TempFolder home;
  const auto authority = make(home.path() / "tls");
  ASSERT_TRUE(authority);
  // The same forging path gives a good leaf for a permitted name, so a refusal below is the
  // constraint's and not the forging's.
  EXPECT_EQ(test::verify_leaf(*authority, test::forge_leaf(home.path() / "tls", "IP:192.168.7.7")),
            X509_V_OK);
  for (const char* alt : {"DNS:example.com", "IP:8.8.8.8", "IP:2001:db8::1", "IP:::1",
                          "DNS:x.local,DNS:example.com", "IP:10.0.0.1,IP:fe80::1"}) {
    SCOPED_TRACE(alt);
    const int error = test::verify_leaf(*authority, test::forge_leaf(home.path() / "tls", alt));
    EXPECT_TRUE(error == X509_V_ERR_PERMITTED_VIOLATION || error == X509_V_ERR_EXCLUDED_VIOLATION)
        << X509_verify_cert_error_string(error);
  }
}

TEST(Authority, LoadsTheSameAgainAndRecreatesANewOne) {
  TempFolder home;
  const std::filesystem::path folder = home.path() / "tls";
  const auto first = make(folder);
  const auto again = make(folder);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(again->fingerprint(), first->fingerprint());
  // The loaded key signs leaves the saved certificate vouches for.
  const auto leaf = again->sign({{"127.0.0.1"}, {}}, system_clock::now());
  ASSERT_TRUE(leaf.ok());
  EXPECT_EQ(test::verify_leaf(*first, leaf->certificate_pem, "127.0.0.1"), X509_V_OK);

  const auto reset = Authority::recreate(folder);
  ASSERT_TRUE(reset.ok()) << reset.error();
  EXPECT_NE((*reset)->fingerprint(), first->fingerprint());
  const auto after = make(folder);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->fingerprint(), (*reset)->fingerprint());
  // The old authority's leaves are no longer vouched for by the new one.
  EXPECT_NE(test::verify_leaf(*after, leaf->certificate_pem), X509_V_OK);
  // Nothing half-written is left beside the two files and the lock.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(config::path_to_utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ca.crt", "ca.key", "ca.lock"}));
}

struct DamageCase {
  const char* label;
  std::function<void(const std::filesystem::path& folder)> damage;
  std::vector<const char*> texts;  // the error begins with one of these
};

TEST(Authority, ADamagedFileIsAnErrorAndStaysAsItIs) {
  TempFolder other;
  const auto stranger = make(other.path() / "tls");
  ASSERT_TRUE(stranger);
  const std::vector<DamageCase> cases = {
      {"certificate not PEM",
       [](const auto& folder) { test::write_all(folder / "ca.crt", "not a certificate\n"); },
       {texts::kCertificateDamaged}},
      {"certificate cut short",
       [](const auto& folder) {
         const std::string pem = test::read_all(folder / "ca.crt");
         test::write_all(folder / "ca.crt", pem.substr(0, pem.size() / 2));
       },
       {texts::kCertificateDamaged}},
      {"another authority's certificate",
       [&](const auto& folder) { test::write_all(folder / "ca.crt", stranger->certificate_pem()); },
       {texts::kPairMismatch}},
      {"key file garbage",
       [](const auto& folder) {
         std::filesystem::remove(folder / "ca.key");
         ASSERT_FALSE(platform::write_new_file(folder / "ca.key", "garbage", false));
         std::filesystem::permissions(folder / "ca.key", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
       },
       {texts::kKeyDamaged, texts::kKeyUndecryptable}},
      {"key file missing",
       [](const auto& folder) { std::filesystem::remove(folder / "ca.key"); },
       {texts::kHalfMissing}},
      {"certificate missing",
       [](const auto& folder) { std::filesystem::remove(folder / "ca.crt"); },
       {texts::kHalfMissing}},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder home;
    const std::filesystem::path folder = home.path() / "tls";
    ASSERT_TRUE(make(folder));
    c.damage(folder);
    const std::string certificate = test::read_all(folder / "ca.crt");
    const std::string key = test::read_all(folder / "ca.key");
    const auto loaded = Authority::load_or_create(folder);
    ASSERT_FALSE(loaded.ok());
    EXPECT_TRUE(std::any_of(c.texts.begin(), c.texts.end(), [&](const char* text) {
      return loaded.error().starts_with(text);
    })) << loaded.error();
    test::expect_nothing_key_like(loaded.error());
    EXPECT_EQ(test::read_all(folder / "ca.crt"), certificate);
    EXPECT_EQ(test::read_all(folder / "ca.key"), key);
    // The explicit reset mends it.
    const auto reset = Authority::recreate(folder);
    ASSERT_TRUE(reset.ok()) << reset.error();
    EXPECT_TRUE(make(folder));
  }
}

TEST(Authority, RacingCreatorsEndWithOneAuthority) {
  TempFolder home;
  const std::filesystem::path folder = home.path() / "tls";
  constexpr int kRacers = 6;
  std::vector<std::string> fingerprints(kRacers);
  std::vector<std::string> errors(kRacers);
  {
    std::vector<std::jthread> racers;
    for (int i = 0; i < kRacers; ++i) {
      racers.emplace_back([&, i] {
        const auto result = Authority::load_or_create(folder);
        (result.ok() ? fingerprints[i] : errors[i]) =
            result.ok() ? (*result)->fingerprint() : result.error();
      });
    }
  }
  for (int i = 0; i < kRacers; ++i) {
    EXPECT_EQ(errors[i], "");
    EXPECT_EQ(fingerprints[i], fingerprints[0]);
  }
  const auto later = make(folder);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->fingerprint(), fingerprints[0]);
}

TEST(Authority, NoTextItGivesIsKeyLike) {
  for (const char* text :
       {texts::kFolderFailed, texts::kLockFailed, texts::kReadFailed, texts::kWriteFailed,
        texts::kKeyOpenToOthers, texts::kKeyNotOwned, texts::kKeyUndecryptable, texts::kKeyDamaged,
        texts::kCertificateDamaged, texts::kPairMismatch, texts::kHalfMissing, texts::kCreateFailed,
        texts::kSignFailed, texts::kNoNames, texts::kAuthorityEnded}) {
    test::expect_nothing_key_like(text);
  }
}

}  // namespace
}  // namespace tollamo::tls
