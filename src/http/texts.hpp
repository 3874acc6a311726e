// User-visible texts of the transport: the refusal of a host name, and the console line of a
// loop that failed.
#pragma once

#include <string_view>

namespace tollamo::http::texts {

// Body of the answer to a request whose host field names some other machine.
inline constexpr std::string_view kHostRefused = "此地址不允许访问：请用 IP 地址或 localhost 打开";

// Error stream, followed by the failure's own text.
inline constexpr std::string_view kLoopFailure = "[tollamo] 文件服务异常：";

}  // namespace tollamo::http::texts
