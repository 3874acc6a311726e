// Home folder lookup: HOME, then the password database (getpwuid_r).
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "config/platform.hpp"
#include "config/utf8_path.hpp"

namespace tollamo::config::platform {

std::optional<std::filesystem::path> password_database_home() {
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  // The record may not fit the suggested size; grow a bounded number of times.
  while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return path_from_utf8(entry.pw_dir);
}

std::optional<std::filesystem::path> profile_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return path_from_utf8(home);
  }
  return password_database_home();
}

}  // namespace tollamo::config::platform
