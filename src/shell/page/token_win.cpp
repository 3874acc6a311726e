// The page host's token from the system's preferred random generator (BCryptGenRandom).
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <cstdint>
#include <cstdio>

#include "shell/page/token.hpp"

namespace tollamo::shell {

config::Result<std::string> make_page_token() {
  std::uint8_t bytes[16];
  const NTSTATUS status =
      BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    return config::Error{std::string("无法生成随机令牌：系统随机数生成器失败 (") + code + ")"};
  }
  std::string hex;
  for (const std::uint8_t b : bytes) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

}  // namespace tollamo::shell
