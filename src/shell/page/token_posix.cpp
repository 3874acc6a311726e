// The page host's token from the kernel's random source (getrandom).
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "config/system_text.hpp"
#include "shell/page/token.hpp"

namespace tollamo::shell {

config::Result<std::string> make_page_token() {
  std::uint8_t bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const int code = errno;
      return config::Error{"无法生成随机令牌：" + config::system_message(code) + " (os error " +
                           std::to_string(code) + ")"};
    }
    got += static_cast<std::size_t>(n);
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
