// The tray menu's texts, exactly as users see them.
#pragma once

#include <string_view>

namespace tollamo::tray::texts {

inline constexpr std::string_view kShowItem = "显示主窗口";
inline constexpr std::string_view kStopAllItem = "全部停止";
inline constexpr std::string_view kQuitItem = "退出 Tollamo";

// Server item labels around the server's name, by its last status word.
inline constexpr std::string_view kErrorPrefix = "■ 错误 — ";
inline constexpr std::string_view kErrorSuffix = "（点击重试）";
inline constexpr std::string_view kStartingPrefix = "◐ 启动中 — ";
inline constexpr std::string_view kRunningPrefix = "● 运行中 — ";
inline constexpr std::string_view kRunningSuffix = "（点击停止）";
inline constexpr std::string_view kStoppedPrefix = "○ ";
inline constexpr std::string_view kStoppedSuffix = "（点击启动）";

}  // namespace tollamo::tray::texts
