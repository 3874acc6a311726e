// User-visible texts of the server manager, copied character for character.
#pragma once

#include <string_view>

namespace tollamo::manager::texts {

inline constexpr std::string_view kStarting = "启动中…";
inline constexpr std::string_view kStopped = "已停止";
// Followed by the configured port and kPortTakenTail.
inline constexpr std::string_view kPortTakenHead = "端口 ";
inline constexpr std::string_view kPortTakenTail = " 已被其他进程占用";

}  // namespace tollamo::manager::texts
