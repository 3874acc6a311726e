// The phone's one-time step for HTTPS: what a server with HTTPS on offers a device so that it
// can trust the machine's certificate authority. A page that walks the user through it, and the
// authority's certificate in the two forms devices install: DER, and an unsigned configuration
// profile for iPhone and iPad. Only the public certificate is ever here, never a key.
#pragma once

#include <string>
#include <string_view>

namespace tollamo::site {

struct TrustOffer {
  std::string certificate_der;  // the authority's certificate, DER
  std::string fingerprint;      // SHA-256 of certificate_der as the user compares it ("AB:CD:…")
  std::string common_name;      // the subject's common name, as devices list the authority
};

// Reserved only while a server offers trust (HTTPS on); otherwise they are ordinary paths.
inline constexpr std::string_view kTrustPagePath = "/.tollamo/trust";
inline constexpr std::string_view kTrustCertificatePath = "/.tollamo/ca.crt";
inline constexpr std::string_view kTrustProfilePath = "/.tollamo/ca.mobileconfig";

inline constexpr std::string_view kTrustPageType = "text/html; charset=utf-8";
// What Android and desktop browsers take for a certificate to install.
inline constexpr std::string_view kTrustCertificateType = "application/x-x509-ca-cert";
// What makes iOS offer a downloaded profile for installation instead of showing it.
inline constexpr std::string_view kTrustProfileType = "application/x-apple-aspen-config";

// The page, in Chinese and self-contained: the authority's name and fingerprint, the two
// downloads, the steps for iOS, Android and desktop browsers (the device's own first, chosen by
// its user agent; all open without script), and the https address of the host it was asked on.
std::string trust_page(const TrustOffer& offer);

// An XML property list: one payload of type com.apple.security.root holding the DER. Its UUIDs
// come from the fingerprint, so the same authority always gives the same profile (installing it
// again replaces it) and another authority a profile of its own.
std::string trust_profile(const TrustOffer& offer);

// `text` for an HTML or XML text or attribute value: invalid UTF-8 as U+FFFD, characters XML
// 1.0 cannot carry (controls other than tab, line feed and return; U+FFFE, U+FFFF) as U+FFFD,
// and & < > " ' as character references.
void append_markup_text(std::string& out, std::string_view text);

}  // namespace tollamo::site
