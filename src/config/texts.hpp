// Texts of the config store. The save messages are shown to the user unchanged; the reader's
// messages about a record reach the page when a command's record argument is malformed.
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

// A malformed record reaches the user as the editor's error line, so each field is named as
// the editor names it. The id and the time stamp are the page's own business, never typed, so
// their faults are the page's: "内部错误". Indexed in the record's field order.
inline constexpr const char* kFieldMissing[] = {
    "内部错误：server 设置缺少 ID",
    "内部错误：server 设置缺少名称",
    "内部错误：server 设置缺少根目录",
};
inline constexpr const char* kFieldInvalid[] = {
    "内部错误：server ID 须为文本",
    "名称须为文本",
    "根目录须为文本",
    "端口须为 0–65535 之间的整数（0 表示自动分配）",
    "主页文件须为文本（留空表示自动探测）",
    "「应用启动时自动运行」只能是勾选或不勾选",
    "「允许局域网访问」只能是勾选或不勾选",
    "「SPA history 模式」只能是勾选或不勾选",
    "内部错误：创建时间须为文本",
};
// The optional switches, by their place in the record's table of them (server_config.cpp).
inline constexpr const char* kOptionalFlagInvalid[] = {
    "「保存后自动刷新」只能是勾选或不勾选",
    "「跨源隔离」只能是勾选或不勾选",
    "「HTTPS」只能是勾选或不勾选",
};
inline constexpr const char* kRecordShape = "内部错误：server 设置须为 JSON 对象";
inline constexpr const char* kRecordTooLong = "内部错误：server 设置最多有 9 个值";

// The stored document's own keys; these texts are never shown (an unreadable file is skipped).
inline constexpr const char* kMissingFieldPrefix = "缺少字段 ";
inline constexpr const char* kBadFieldPrefix = "字段类型或取值无效：";
inline constexpr const char* kDocumentShape = "配置文档必须是 JSON 对象";

}  // namespace tollamo::config::texts
