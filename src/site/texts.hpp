// User-visible texts of the site: the directory listing page.
#pragma once

#include <string_view>

namespace tollamo::site::texts {

// Title prefix, followed by the page path; ends with one blank.
inline constexpr std::string_view kListingTitle = "目录列表 ";
// Heading prefix, followed by the page path; the colon is full-width.
inline constexpr std::string_view kListingHeading = "目录列表：";

}  // namespace tollamo::site::texts
