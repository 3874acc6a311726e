// Trust on the Windows desktop: the user's own root store (CurrentUser\Root). Windows shows its
// own confirmation first; the user's "no" comes back as a refusal.
#include <windows.h>
#include <wincrypt.h>

#include <system_error>

#include "config/system_text.hpp"
#include "main/desktop_trust.hpp"

namespace tollamo::app {

config::Result<std::string> trust_on_this_desktop(const TrustedCertificate& certificate) {
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (store == nullptr) {
    const DWORD error = ::GetLastError();
    return config::Error{"无法打开当前用户的受信任根证书存储：" +
                         config::system_text(std::error_code(static_cast<int>(error),
                                                             std::system_category()))};
  }
  const BOOL added = ::CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
      reinterpret_cast<const BYTE*>(certificate.der.data()),
      static_cast<DWORD>(certificate.der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = added ? 0 : ::GetLastError();
  ::CertCloseStore(store, 0);
  if (!added) {
    if (error == ERROR_CANCELLED || error == static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_CANCELLED))) {
      return config::Error{"已取消：证书没有加入当前用户的受信任根证书。"};
    }
    return config::Error{"无法把证书加入当前用户的受信任根证书：" +
                         config::system_text(std::error_code(static_cast<int>(error),
                                                             std::system_category()))};
  }
  return std::string(
      "已加入当前用户的受信任根证书：Edge、Chrome 重新打开后即信任此证书"
      "（Firefox 使用自己的证书库，需在其设置里导入）。");
}

}  // namespace tollamo::app
