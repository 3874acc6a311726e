// User-visible texts of the site: the directory listing page and the trust profile (the trust
// page is a document of its own, in trust_page.cpp).
#pragma once

#include <string_view>

namespace tollamo::site::texts {

// Title prefix, followed by the page path; ends with one blank.
inline constexpr std::string_view kListingTitle = "目录列表 ";
// Heading prefix, followed by the page path; the colon is full-width.
inline constexpr std::string_view kListingHeading = "目录列表：";

// The profile as iOS lists it before installing, and its one certificate.
inline constexpr std::string_view kProfileDescription =
    "安装并在“证书信任设置”中打开后，此设备信任 Tollamo 为本机服务器签发的 HTTPS 证书。";
inline constexpr std::string_view kProfileCertificateDescription =
    "Tollamo 本机证书颁发机构，只能为局域网地址、127.x、localhost 和 .local 名称签发证书。";

}  // namespace tollamo::site::texts
