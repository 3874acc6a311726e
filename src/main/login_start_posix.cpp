// Start at login on Linux: the XDG autostart file, written for the program running now.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config/platform.hpp"
#include "config/system_text.hpp"
#include "config/utf8_path.hpp"
#include "main/login_start.hpp"

namespace tollamo::app {

namespace {

constexpr const char* kFileName = "tollamo.desktop";

config::Result<std::filesystem::path> entry_path() {
  std::optional<std::filesystem::path> home = config::platform::profile_folder();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (!home && !(xdg && xdg[0] == '/')) {
    return config::Error{"无法确定用户主目录，无法设置登录启动"};
  }
  return autostart_folder(xdg, home.value_or(std::filesystem::path())) / kFileName;
}

// The running program, as the kernel names it; the entry must start this very file.
config::Result<std::string> running_program() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
    return config::Error{"无法确定当前程序的路径：" +
                         config::system_text(std::error_code(errno, std::generic_category()))};
  }
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

}  // namespace

config::Result<LoginStart> read_login_start() {
  auto path = entry_path();
  if (!path) {
    return config::Error{path.error()};
  }
  std::string text;
  const std::error_code ec = config::platform::read_file(*path, text);
  if (ec == std::errc::no_such_file_or_directory) {
    return LoginStart{};
  }
  if (ec) {
    return config::Error{"无法读取登录启动项 " + config::path_to_utf8(*path) + "：" +
                         config::system_text(ec)};
  }
  auto program = running_program();
  return autostart_entry_state(text, program ? *program : std::string());
}

config::Result<LoginStart> write_login_start(bool on) {
  auto path = entry_path();
  if (!path) {
    return config::Error{path.error()};
  }
  const std::string shown = config::path_to_utf8(*path);
  if (!on) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    if (ec) {
      return config::Error{"无法删除登录启动项 " + shown + "：" + config::system_text(ec)};
    }
    return read_login_start();
  }
  auto program = running_program();
  if (!program) {
    return config::Error{program.error()};
  }
  auto text = autostart_entry_text(*program);
  if (!text) {
    return config::Error{text.error()};
  }
  // Whole or not at all: the session reads the folder at login, whatever moment that is.
  std::error_code ec = config::platform::create_folders(path->parent_path());
  std::filesystem::path temp = *path;
  temp += ".tmp";
  if (!ec) {
    ec = config::platform::write_file_synced(temp, *text);
  }
  if (!ec) {
    ec = config::platform::replace_file(temp, *path);
  }
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return config::Error{"无法写入登录启动项 " + shown + "：" + config::system_text(ec)};
  }
  return read_login_start();
}

}  // namespace tollamo::app
