#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>

#include "main/desktop_trust.hpp"

namespace tollamo::app {
namespace {

// A small self-signed CA (P-256, CN "Tollamo test root"), DER, made with openssl for this test.
const char* const kCertificateHex =
    "3082019d30820143a00302010202147a4b97b60e5dc59f77ce56b41ee59ca72c426dd0300a06082a8648ce3d04030230"
    "1c311a301806035504030c11546f6c6c616d6f207465737420726f6f74301e170d3237303130343138303933375a170d"
    "3337303130313138303933375a301c311a301806035504030c11546f6c6c616d6f207465737420726f6f743059301306"
    "072a8648ce3d020106082a8648ce3d03010703420004fce550670c6a971e3b1cee1a00f42d08f80a958efc98d978956f"
    "2287bd8fa0dc047719c1007e5b553946dec3195cf5721a867c1bf094104646de0c1f211aaf8aa3633061301d0603551d"
    "0e04160414716d7c99deae6bdfdac602eb7b86c135d8eb8f3b301f0603551d23041830168014716d7c99deae6bdfdac6"
    "02eb7b86c135d8eb8f3b300f0603551d130101ff040530030101ff300e0603551d0f0101ff040403020106300a06082a"
    "8648ce3d04030203480030450220314afdfe7a3515d94cebe7b418e6a4a3973e67e4e967c3207cad902af20d0b3e0221"
    "00a1b823d5642e050a62a4be0d499ebe46b8238ba0a8cbf38ada50fa67ae04ce35";

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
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
  const std::string der = from_hex(kCertificateHex);
  in_user_root(der, true);
  ASSERT_FALSE(in_user_root(der, false));
  const auto done = trust_on_this_desktop({der, "", "Tollamo test root"});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_NE(done.value().find("受信任根证书"), std::string::npos) << done.value();
  EXPECT_TRUE(in_user_root(der, false));
  // A second time replaces it: still there, and no failure.
  EXPECT_TRUE(trust_on_this_desktop({der, "", "Tollamo test root"}).ok());
  EXPECT_TRUE(in_user_root(der, true));
}

TEST(DesktopTrustWin, BytesThatAreNoCertificateAreAnErrorNotASuccess) {
  const auto done = trust_on_this_desktop({"not a certificate", "", "x"});
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(done.error().starts_with("无法把证书加入当前用户的受信任根证书")) << done.error();
}

}  // namespace
}  // namespace tollamo::app
