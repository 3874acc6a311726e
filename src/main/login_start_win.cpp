// Start at login on Windows: the value "Tollamo" under the user's Run key, and Task Manager's
// block on it under Explorer's StartupApproved\Run.
#include <windows.h>

#include <string>
#include <vector>

#include "config/system_text.hpp"
#include "main/login_start.hpp"
#include "main/module_path_win.hpp"
#include "shell/win/text.hpp"

namespace tollamo::app {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kValueName[] = L"Tollamo";

std::string failure(const char* what, LSTATUS status) {
  return std::string(what) + "：" + config::system_message(static_cast<int>(status));
}

config::Result<std::string> running_program() {
  const std::wstring path = module_path();
  if (path.empty()) {
    return config::Error{failure("无法确定当前程序的路径", static_cast<LSTATUS>(GetLastError()))};
  }
  return shell::to_utf8(path);
}

// The value's bytes, nothing when the key or the value is missing, or an error.
config::Result<std::optional<std::vector<std::uint8_t>>> read_value(const wchar_t* key,
                                                                    DWORD* type) {
  DWORD size = 0;
  LSTATUS s = RegGetValueW(HKEY_CURRENT_USER, key, kValueName, RRF_RT_ANY | RRF_NOEXPAND, type,
                           nullptr, &size);
  if (s == ERROR_FILE_NOT_FOUND || s == ERROR_PATH_NOT_FOUND) {
    return std::optional<std::vector<std::uint8_t>>();
  }
  std::vector<std::uint8_t> data(size);
  if (s == ERROR_SUCCESS) {
    s = RegGetValueW(HKEY_CURRENT_USER, key, kValueName, RRF_RT_ANY | RRF_NOEXPAND, type,
                     data.data(), &size);
  }
  if (s != ERROR_SUCCESS) {
    return config::Error{failure("无法读取登录启动项", s)};
  }
  data.resize(size);
  return std::optional<std::vector<std::uint8_t>>(std::move(data));
}

config::Result<void> delete_value(const wchar_t* key) {
  const LSTATUS s = RegDeleteKeyValueW(HKEY_CURRENT_USER, key, kValueName);
  if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND && s != ERROR_PATH_NOT_FOUND) {
    return config::Error{failure("无法删除登录启动项", s)};
  }
  return {};
}

}  // namespace

config::Result<LoginStart> read_login_start() {
  DWORD type = 0;
  auto run = read_value(kRunKey, &type);
  if (!run) {
    return config::Error{run.error()};
  }
  if (!*run) {
    return LoginStart{};
  }
  std::string text;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::wstring wide(reinterpret_cast<const wchar_t*>((*run)->data()),
                      (*run)->size() / sizeof(wchar_t));
    while (!wide.empty() && wide.back() == L'\0') {
      wide.pop_back();
    }
    text = shell::to_utf8(wide);
  }
  DWORD approved_type = 0;
  auto approved = read_value(kApprovedKey, &approved_type);
  if (!approved) {
    return config::Error{approved.error()};
  }
  const bool blocked = *approved && startup_approved_blocks(**approved);
  auto program = running_program();
  return run_value_state(&text, blocked, program ? *program : std::string());
}

config::Result<LoginStart> write_login_start(bool on) {
  if (!on) {
    if (auto done = delete_value(kRunKey); !done) {
      return config::Error{done.error()};
    }
    // Task Manager's mark would otherwise wait for a later entry of the same name.
    if (auto done = delete_value(kApprovedKey); !done) {
      return config::Error{done.error()};
    }
    return read_login_start();
  }
  auto program = running_program();
  if (!program) {
    return config::Error{program.error()};
  }
  const std::wstring value = shell::to_wide(run_value_text(*program));
  const LSTATUS s = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ,
                                    value.c_str(),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (s != ERROR_SUCCESS) {
    return config::Error{failure("无法写入登录启动项", s)};
  }
  // Turning it on here means on: a block from Task Manager goes with it.
  if (auto done = delete_value(kApprovedKey); !done) {
    return config::Error{done.error()};
  }
  return read_login_start();
}

}  // namespace tollamo::app
