// Trust on this desktop: the user's own certificate authority added to the user's own trust
// store, so the desktop's browsers open the LAN's https addresses without a warning too. Linux:
// the NSS database ~/.pki/nssdb (Chrome, Chromium), through certutil when it is installed.
// Windows: CurrentUser\Root, where Windows itself asks the user to confirm.
#pragma once

#include <string>

#include "config/result.hpp"

namespace tollamo::app {

struct TrustedCertificate {
  std::string der;
  std::string pem;
  std::string name;  // the nickname in the store: the certificate's common name
};

// On success a sentence for the user saying where it went; a refusal or a failure is an error
// with the reason. An entry of the same name is replaced.
config::Result<std::string> trust_on_this_desktop(const TrustedCertificate& certificate);

}  // namespace tollamo::app
