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

// Rejections by the table itself. A call with a malformed argument comes from a faulty page,
// never from anything the user typed, so its text says so ("内部错误"), says what was wrong in
// plain words, and ends with the command and the key for whoever reads the report:
// "{sentence}（命令 {command} 的参数 {key}）". A malformed record is told by the record reader
// in the editor's words instead.
inline constexpr std::string_view kUnknownCommand = "未知命令：";  // + name
struct ArgumentTexts {
  std::string_view key;
  std::string_view missing;  // the key is absent
  std::string_view wrong;    // the value has the wrong shape
};
inline constexpr ArgumentTexts kArgumentTexts[] = {
    {"id", "内部错误：缺少 server ID", "内部错误：server ID 须为文本"},
    {"ids", "内部错误：缺少 server 顺序", "内部错误：server 顺序须为文本列表"},
    {"cfg", "内部错误：缺少 server 设置", "内部错误：server 设置须为 JSON 对象"},
    {"url", "内部错误：缺少网址", "内部错误：网址须为文本"},
    {"path", "内部错误：缺少目录路径", "内部错误：目录路径须为文本"},
    {"line", "内部错误：缺少自检报告内容", "内部错误：自检报告内容须为文本"},
    {"startDir", "内部错误：缺少起始目录", "内部错误：起始目录须为文本或留空"},
};
// Any other key; the key is named by what follows.
inline constexpr std::string_view kMissingOther = "内部错误：缺少参数";
inline constexpr std::string_view kWrongOther = "内部错误：参数取值无效";
inline constexpr std::string_view kWhereHead = "（命令 ";     // + command
inline constexpr std::string_view kWhereMiddle = " 的参数 ";  // + key
inline constexpr std::string_view kWhereTail = "）";
// The argument object as a whole: "内部错误：命令 {command} 的参数…".
inline constexpr std::string_view kCommandHead = "内部错误：命令 ";       // + command
inline constexpr std::string_view kArgsUnreadable = " 的参数无法解析：";  // + parser text
inline constexpr std::string_view kArgsNotObject = " 的参数须为 JSON 对象";
inline constexpr std::string_view kCommand = "命令 ";       // + command
inline constexpr std::string_view kFailed = " 执行出错：";  // + exception text

// QR encoder.
inline constexpr std::string_view kDataTooLong = "data too long";

}  // namespace tollamo::app::texts
