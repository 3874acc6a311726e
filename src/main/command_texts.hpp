// User-visible texts of the command table and its commands, copied character for character.
#pragma once

#include <string_view>

namespace tollamo::app::texts {

// Registry commands.
inline constexpr std::string_view kNameEmpty = "名称不能为空";
inline constexpr std::string_view kDirMissing = "目录不存在或已被移动";
inline constexpr std::string_view kIdClash = "内部错误：ID 冲突";
inline constexpr std::string_view kServerMissing = "server 不存在";
inline constexpr std::string_view kPickDirTitle = "选择要作为 HTTP 根目录的文件夹";
inline constexpr std::string_view kPickFileTitle = "选择主页文件";
inline constexpr std::string_view kPageFilesFilter = "网页文件";
// "[tollamo] 前端已连接，加载 {count} 个 server"
inline constexpr std::string_view kFrontendHead = "[tollamo] 前端已连接，加载 ";
inline constexpr std::string_view kFrontendTail = " 个 server";

// Rejections by the table itself; each names the command (and the key).
inline constexpr std::string_view kUnknownCommand = "未知命令：";         // + name
inline constexpr std::string_view kCommand = "命令 ";                     // + name
inline constexpr std::string_view kArgsUnreadable = " 的参数无法解析：";  // + parser text
inline constexpr std::string_view kArgsNotObject = " 的参数必须是 JSON 对象";
inline constexpr std::string_view kMissingKey = " 缺少参数 ";  // + key
inline constexpr std::string_view kOfKey = " 的参数 ";         // + key
inline constexpr std::string_view kWantText = " 应为文本";
inline constexpr std::string_view kWantTextOrNull = " 应为文本或 null";
inline constexpr std::string_view kWantTextArray = " 应为文本数组";
inline constexpr std::string_view kInvalidConfig = " 无效：";  // + the record's error text
inline constexpr std::string_view kFailed = " 执行出错：";     // + exception text

// QR encoder.
inline constexpr std::string_view kDataTooLong = "data too long";

}  // namespace tollamo::app::texts
