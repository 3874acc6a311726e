// User-visible texts of the file service: the directory listing page, the refusal of a host
// name, and its console line.
#pragma once

#include <string_view>

namespace tollamo::server::texts {

// Title prefix, followed by the page path; ends with one blank.
inline constexpr std::string_view kListingTitle = "目录列表 ";
// Heading prefix, followed by the page path; the colon is full-width.
inline constexpr std::string_view kListingHeading = "目录列表：";

// Body of the answer to a request whose host field names some other machine.
inline constexpr std::string_view kHostRefused = "此地址不允许访问：请用 IP 地址或 localhost 打开";

// Error stream, followed by the failure's own text.
inline constexpr std::string_view kLoopFailure = "[tollamo] 文件服务异常：";

}  // namespace tollamo::server::texts
