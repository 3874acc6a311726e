#include "site/trust_offer.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tollamo::site {
namespace {

TrustOffer sample_offer(std::string common_name = "Tollamo 本机证书 (ana@desk)") {
  TrustOffer offer;
  offer.certificate_der = std::string("\x30\x82\x01\x00\xff", 5) + std::string(1, '\0') + "der";
  offer.fingerprint =
      "3F:A0:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:12:34:56:78:9A:BC:DE:F0:0F:1E:2D:"
      "3C:4B:5A";
  offer.common_name = std::move(common_name);
  return offer;
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(MarkupText, EscapesAndReplacesWhatMarkupCannotCarry) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Tollamo 本机证书 (ana@desk)", "Tollamo 本机证书 (ana@desk)"},
      {"a<b>&\"'c", "a&lt;b&gt;&amp;&quot;&#39;c"},
      {"&amp;", "&amp;amp;"},
      {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
      {std::string_view("nul\0bell\a", 9),
       "nul\xEF\xBF\xBD"
       "bell\xEF\xBF\xBD"},
      {"esc\x1B", "esc\xEF\xBF\xBD"},
      {"lat\xE9n", "lat\xEF\xBF\xBDn"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBD\xF0\x9F\x94\x92", "\xEF\xBF\xBD\xF0\x9F\x94\x92"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(std::string(text));
    std::string out = "x";
    append_markup_text(out, text);
    EXPECT_EQ(out, "x" + std::string(expected));
  }
}

TEST(TrustPage, ShowsTheAuthorityTheDownloadsAndEverySystemsSteps) {
  const TrustOffer offer = sample_offer();
  const std::string page = trust_page(offer);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page.find("<code id=\"fingerprint\">" + offer.fingerprint + "</code>"),
            std::string::npos);
  EXPECT_NE(page.find("<dd id=\"name\">Tollamo 本机证书 (ana@desk)</dd>"), std::string::npos);
  EXPECT_EQ(page.find("{{"), std::string::npos);
  const std::string_view parts[] = {
      "href=\"/.tollamo/ca.mobileconfig\"",
      "href=\"/.tollamo/ca.crt\"",
      "设置 → 已下载描述文件 → 安装",
      "设置 → 通用 → 关于本机 → 证书信任设置",
      "设置 → 安全 → 加密与凭据 → 安装证书 → CA 证书",
      "<details id=\"ios\" open>",
      "<details id=\"android\" open>",
      "<details id=\"desktop\" open>",
      ">打开 https 地址</a>",
      "navigator.userAgent",
      "location.hostname",
  };
  for (const std::string_view part : parts) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  // Nothing from elsewhere: a phone that trusts nothing yet may reach nothing else.
  for (const std::string_view outside : {"src=", "<link", "url(", "@import"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  const std::regex link("href=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator();
       ++it) {
    const std::string target = (*it)[1].str();
    EXPECT_TRUE(target.starts_with("/") && !target.starts_with("//")) << target;
  }
}

TEST(TrustPage, EscapesTheNameWhereverItStands) {
  const std::string page = trust_page(sample_offer("x</dd><script>alert('&')</script>"));
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  const std::string escaped = "x&lt;/dd&gt;&lt;script&gt;alert(&#39;&amp;&#39;)&lt;/script&gt;";
  // In the heading of the authority, in the iOS steps and in the macOS steps.
  EXPECT_EQ(count(page, escaped), 3u);
  EXPECT_EQ(count(page, "<script>"), 1u);  // the page's own
}

TEST(TrustProfile, CarriesTheCertificateUnderUuidsOfTheFingerprint) {
  const TrustOffer offer = sample_offer("a&b <c>");
  const std::string profile = trust_profile(offer);
  EXPECT_TRUE(profile.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
  // The DER in base64: 30 82 01 00 FF 00 64 65 72.
  EXPECT_NE(profile.find("<data>\nMIIBAP8AZGVy\n\t\t\t</data>"), std::string::npos);
  EXPECT_NE(profile.find("<string>com.apple.security.root</string>"), std::string::npos);
  EXPECT_EQ(count(profile, "<string>a&amp;b &lt;c&gt;</string>"), 2u);
  // From the fingerprint's hex digits, marked as version 8: one for the profile, one for its
  // certificate.
  EXPECT_NE(profile.find("<string>3FA01122-3344-8566-B788-99AABBCCDDEE</string>"),
            std::string::npos);
  EXPECT_NE(profile.find("<string>FF001234-5678-8ABC-9EF0-0F1E2D3C4B5A</string>"),
            std::string::npos);
  EXPECT_NE(profile.find("<string>com.tollamo.trust.3FA01122-3344-8566-B788-99AABBCCDDEE</string>"),
            std::string::npos);
  // The same authority always gives the same profile; another one other identifiers.
  EXPECT_EQ(trust_profile(offer), profile);
  TrustOffer other = offer;
  other.fingerprint[0] = '4';
  EXPECT_EQ(trust_profile(other).find("3FA01122-"), std::string::npos);
}

}  // namespace
}  // namespace tollamo::site
