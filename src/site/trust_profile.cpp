#include <array>
#include <cstdint>
#include <string_view>

#include "site/texts.hpp"
#include "site/trust_offer.hpp"

namespace tollamo::site {

namespace {

constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 with padding, in lines of 64 characters each on a line of its own.
void append_base64_lines(std::string& out, std::string_view bytes) {
  std::size_t on_line = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = bytes.size() - at;
    std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
    if (left > 1) {
      group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    }
    if (left > 2) {
      group |= static_cast<unsigned char>(bytes[at + 2]);
    }
    out.push_back(kBase64Digits[group >> 18 & 63]);
    out.push_back(kBase64Digits[group >> 12 & 63]);
    out.push_back(left > 1 ? kBase64Digits[group >> 6 & 63] : '=');
    out.push_back(left > 2 ? kBase64Digits[group & 63] : '=');
    on_line += 4;
    if (on_line == 64 || left <= 3) {
      out.push_back('\n');
      on_line = 0;
    }
  }
}

// The `which`-th UUID of an authority: 32 of the fingerprint's hex digits (a SHA-256 has 64, so
// the first two are disjoint; fewer are taken round again), marked as a custom version 8 UUID.
std::string profile_uuid(std::string_view fingerprint, std::size_t which) {
  std::string digits;
  for (const char c : fingerprint) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
      digits.push_back(c);
    } else if (c >= 'a' && c <= 'f') {
      digits.push_back(static_cast<char>(c - 'a' + 'A'));
    }
  }
  if (digits.empty()) {
    digits.push_back('0');
  }
  std::array<char, 32> chosen{};
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    chosen[i] = digits[(which * chosen.size() + i) % digits.size()];
  }
  chosen[12] = '8';
  const char variant = chosen[16];
  const int value = variant <= '9' ? variant - '0' : variant - 'A' + 10;
  chosen[16] = "89AB"[value & 3];
  std::string uuid;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) {
      uuid.push_back('-');
    }
    uuid.push_back(chosen[i]);
  }
  return uuid;
}

void append_string_entry(std::string& out, std::string_view indent, std::string_view key,
                         std::string_view value) {
  out.append(indent).append("<key>").append(key).append("</key>\n");
  out.append(indent).append("<string>");
  append_markup_text(out, value);
  out.append("</string>\n");
}

}  // namespace

std::string trust_profile(const TrustOffer& offer) {
  const std::string profile_id = profile_uuid(offer.fingerprint, 0);
  const std::string certificate_id = profile_uuid(offer.fingerprint, 1);
  const std::string identifier = "com.tollamo.trust." + profile_id;
  constexpr std::string_view kInner = "\t\t\t";
  constexpr std::string_view kOuter = "\t";

  std::string out;
  out.reserve(1600 + offer.certificate_der.size() * 4 / 3 + 4 * offer.common_name.size());
  out.append(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n\t<key>PayloadContent</key>\n\t<array>\n\t\t<dict>\n");
  append_string_entry(out, kInner, "PayloadCertificateFileName", "ca.crt");
  out.append("\t\t\t<key>PayloadContent</key>\n\t\t\t<data>\n");
  append_base64_lines(out, offer.certificate_der);
  out.append("\t\t\t</data>\n");
  append_string_entry(out, kInner, "PayloadDescription", texts::kProfileCertificateDescription);
  append_string_entry(out, kInner, "PayloadDisplayName", offer.common_name);
  append_string_entry(out, kInner, "PayloadIdentifier", identifier + ".root");
  append_string_entry(out, kInner, "PayloadType", "com.apple.security.root");
  append_string_entry(out, kInner, "PayloadUUID", certificate_id);
  out.append("\t\t\t<key>PayloadVersion</key>\n\t\t\t<integer>1</integer>\n");
  out.append("\t\t</dict>\n\t</array>\n");
  append_string_entry(out, kOuter, "PayloadDescription", texts::kProfileDescription);
  append_string_entry(out, kOuter, "PayloadDisplayName", offer.common_name);
  append_string_entry(out, kOuter, "PayloadIdentifier", identifier);
  append_string_entry(out, kOuter, "PayloadOrganization", "Tollamo");
  out.append("\t<key>PayloadRemovalDisallowed</key>\n\t<false/>\n");
  append_string_entry(out, kOuter, "PayloadType", "Configuration");
  append_string_entry(out, kOuter, "PayloadUUID", profile_id);
  out.append("\t<key>PayloadVersion</key>\n\t<integer>1</integer>\n</dict>\n</plist>\n");
  return out;
}

}  // namespace tollamo::site
