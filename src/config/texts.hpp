// Texts of the config store. The save messages are shown to the user unchanged; the reader's
// messages reach the page only inside the command bridge's argument error.
#pragma once

namespace tollamo::config::texts {

inline constexpr const char* kTempWriteFailed = "写入临时配置失败";
// Followed by the rename's system text, kReplaceFailedMiddle, the direct write's system text.
inline constexpr const char* kReplaceFailedStart = "原子替换配置失败（";
inline constexpr const char* kReplaceFailedMiddle = "），直接覆盖也失败：";
// Followed by the system text; the unreadable config file is then left in place.
inline constexpr const char* kBackupFailedPrefix = "备份无法读取的配置文件失败：";

inline constexpr const char* kNotUtf8 = "JSON 文本不是有效的 UTF-8";
inline constexpr const char* kByteOrderMark = "JSON 文本不能以字节顺序标记开头";
inline constexpr const char* kNulByte = "JSON 文本含有空字节";
inline constexpr const char* kSyntaxPrefix = "JSON 语法错误：";
inline constexpr const char* kTooDeep = "JSON 嵌套超过 128 层";
inline constexpr const char* kDuplicateKeyPrefix = "JSON 对象中的键重复：";

inline constexpr const char* kMissingFieldPrefix = "缺少字段 ";
inline constexpr const char* kBadFieldPrefix = "字段类型或取值无效：";
inline constexpr const char* kRecordShape = "服务器记录必须是 JSON 对象或数组";
inline constexpr const char* kRecordTooLong = "数组形式的服务器记录最多有 9 个值";
inline constexpr const char* kDocumentShape = "配置文档必须是 JSON 对象";

}  // namespace tollamo::config::texts
