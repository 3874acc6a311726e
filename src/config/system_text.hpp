// The system's own message for an error code, as the user sees it inside error texts.
#pragma once

#include <string>
#include <system_error>

namespace tollamo::config {

// The message for a code of the operating system (errno on POSIX, a Win32 or Winsock code on
// Windows), without trailing line breaks or blanks. On Windows the common codes have fixed
// Chinese texts, since the system's own texts may be missing, English, or in the ANSI code
// page; others come from the system in UTF-8, or "未知错误".
std::string system_message(int code);

// "{message} (os error {code})" for a failed file or socket operation. Codes of the generic
// category are errno values; on Windows they have no system code, and give their message only.
std::string system_text(const std::error_code& ec);

}  // namespace tollamo::config
