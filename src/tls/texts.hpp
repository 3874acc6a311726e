// Texts of the certificate room, shown to the user unchanged (a failed HTTPS start, the page's
// error line after "重新生成证书").
#pragma once

namespace tollamo::tls::texts {

// Each followed by the file's path, then, where a system call failed, "：" and its text.
inline constexpr const char* kFolderFailed = "无法创建证书文件夹：";
inline constexpr const char* kLockFailed = "无法锁定证书文件夹：";
inline constexpr const char* kReadFailed = "无法读取证书文件：";
inline constexpr const char* kWriteFailed = "无法写入证书文件：";
inline constexpr const char* kKeyOpenToOthers =
    "证书私钥文件可被其他用户读取或写入，已拒绝使用（请改为仅本人可读写，或重新生成证书）：";
inline constexpr const char* kKeyNotOwned =
    "证书私钥文件不属于当前用户，已拒绝使用（请重新生成证书）：";
inline constexpr const char* kKeyUndecryptable =
    "无法为当前用户解密证书私钥（它可能来自其他用户或其他电脑，请重新生成证书）：";
inline constexpr const char* kKeyDamaged = "证书私钥文件已损坏（请重新生成证书）：";
inline constexpr const char* kCertificateDamaged = "本机证书文件已损坏（请重新生成证书）：";
inline constexpr const char* kPairMismatch = "本机证书与私钥不匹配（请重新生成证书）：";
// Followed by the folder's path.
inline constexpr const char* kHalfMissing = "证书文件夹中只有证书或只有私钥（请重新生成证书）：";

inline constexpr const char* kCreateFailed = "生成本机证书失败";
inline constexpr const char* kSignFailed = "签发服务器证书失败";
inline constexpr const char* kNoNames = "没有可写入服务器证书的地址或名称";
inline constexpr const char* kAuthorityEnded = "本机证书已过期，请重新生成证书";
inline constexpr const char* kContextFailed = "准备 TLS 连接设置失败";
inline constexpr const char* kServerCertificateUnreadable = "准备 TLS 连接设置失败：服务器证书无法读取";
inline constexpr const char* kServerKeyUnusable = "准备 TLS 连接设置失败：服务器证书的私钥无法读取或与证书不符";

}  // namespace tollamo::tls::texts
