#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "main/desktop_trust.hpp"

namespace tollamo::app {
namespace {

// A self-signed certificate of its own for each run, so that none is in the store before (a
// removal from the root store may not last, or may wait for the user).
std::string fresh_certificate() {
  const std::wstring subject = L"CN=Tollamo test root " + std::to_wstring(std::random_device{}());
  DWORD size = 0;
  if (!CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, nullptr,
                      &size, nullptr)) {
    ADD_FAILURE() << "CertStrToNameW: " << GetLastError();
    return {};
  }
  std::vector<BYTE> name(size);
  CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, name.data(),
                 &size, nullptr);
  CERT_NAME_BLOB blob{size, name.data()};
  PCCERT_CONTEXT cert = CertCreateSelfSignCertificate(0, &blob, 0, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr);
  if (cert == nullptr) {
    ADD_FAILURE() << "CertCreateSelfSignCertificate: " << GetLastError();
    return {};
  }
  std::string der(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
  CertFreeCertificateContext(cert);
  return der;
}

// Whether the user's root store holds exactly these bytes; removes them when asked.
bool in_user_root(const std::string& der, bool remove) {
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (store == nullptr) {
    ADD_FAILURE() << "CurrentUser\\Root does not open: " << GetLastError();
    return false;
  }
  PCCERT_CONTEXT wanted = CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                    CERT_FIND_EXISTING, wanted, nullptr);
  const bool there = found != nullptr;
  if (found != nullptr) {
    if (remove) {
      CertDeleteCertificateFromStore(found);  // frees the context
    } else {
      CertFreeCertificateContext(found);
    }
  }
  CertFreeCertificateContext(wanted);
  CertCloseStore(store, 0);
  return there;
}

TEST(DesktopTrustWin, TheAuthorityGoesIntoTheUsersRootStore) {
  const std::string der = fresh_certificate();
  ASSERT_FALSE(der.empty());
  ASSERT_FALSE(in_user_root(der, false));
  const auto done = trust_on_this_desktop({der, "", "Tollamo test root"});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_NE(done.value().find("受信任根证书"), std::string::npos) << done.value();
  EXPECT_TRUE(in_user_root(der, false));
  // A second time replaces it: still there, and no failure.
  EXPECT_TRUE(trust_on_this_desktop({der, "", "Tollamo test root"}).ok());
  EXPECT_TRUE(in_user_root(der, true));  // and removed again, as far as the store lets it
}

TEST(DesktopTrustWin, BytesThatAreNoCertificateAreAnErrorNotASuccess) {
  const auto done = trust_on_this_desktop({"not a certificate", "", "x"});
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(done.error().starts_with("无法把证书加入当前用户的受信任根证书")) << done.error();
}

}  // namespace
}  // namespace tollamo::app
