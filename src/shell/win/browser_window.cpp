#include <windows.h>
// windows.h first: the other system headers build on it.

#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <vector>

#include "shell/win/browser_window.hpp"
#include "shell/win/text.hpp"

namespace tollamo::shell {

namespace {

constexpr const wchar_t* kAppPaths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

bool file_exists(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(to_wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

struct WindowSearch {
  DWORD process_id = 0;
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  if (!IsWindowVisible(hwnd) && !IsIconic(hwnd)) {
    return TRUE;
  }
  if (GetWindow(hwnd, GW_OWNER) != nullptr) {
    return TRUE;
  }
  if (search->process_id != 0) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == search->process_id) {
      search->found = hwnd;
      return FALSE;
    }
    return TRUE;
  }
  wchar_t text[512];
  const int n = GetWindowTextW(hwnd, text, 512);
  if (n > 0 && std::wstring_view(text, static_cast<std::size_t>(n)) == search->title) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND find_top_level(DWORD process_id, const std::wstring& title) {
  WindowSearch search{process_id, title, nullptr};
  EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

std::optional<std::string> registry_app_path(RegistryHive hive, std::string_view exe_name) {
  const HKEY root =
      hive == RegistryHive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const std::wstring key = kAppPaths + to_wide(exe_name);
  DWORD bytes = 0;
  // Asking for REG_SZ also takes REG_EXPAND_SZ values, expanded by the call itself (asking for
  // REG_EXPAND_SZ without RRF_NOEXPAND is refused as invalid).
  const DWORD flags = RRF_RT_REG_SZ;
  if (RegGetValueW(root, key.c_str(), nullptr, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes == 0) {
    return std::nullopt;
  }
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key.c_str(), nullptr, flags, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return to_utf8(value);
}

std::optional<std::string> find_installed_browser() {
  return find_app_window_browser(registry_app_path, file_exists);
}

std::string default_browser_profile_dir() {
  PWSTR base = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base))) {
    CoTaskMemFree(base);
    return {};
  }
  std::filesystem::path dir = std::filesystem::path(base) / L"Tollamo" / L"browser";
  CoTaskMemFree(base);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return ec ? std::string() : to_utf8(dir.wstring());
}

BrowserWindow::BrowserWindow(std::string window_command, std::string profile_dir,
                             std::string title, int width, int height)
    : window_command_(std::move(window_command)),
      profile_dir_(std::move(profile_dir)),
      title_(std::move(title)),
      width_(width),
      height_(height) {}

BrowserWindow::~BrowserWindow() {
  if (process_) {
    CloseHandle(process_);
  }
}

bool BrowserWindow::launch(const std::string& command_line, std::string* error) {
  std::wstring line = to_wide(command_line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No handle is inherited: the browser must hold none of the program's sockets or files.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    *error = "无法启动浏览器窗口（错误 " + std::to_string(GetLastError()) + "）";
    return false;
  }
  CloseHandle(pi.hThread);
  if (process_) {
    CloseHandle(process_);
  }
  process_ = pi.hProcess;
  process_id_ = pi.dwProcessId;
  return true;
}

bool BrowserWindow::open(const std::string& url, WindowOpenFailure* failure) {
  if (!window_command_.empty()) {
    return launch(window_command_ + " " + quote_windows_argument(url), &failure->error);
  }
  if (const std::optional<std::string> browser = find_installed_browser()) {
    const std::vector<std::string> args =
        app_window_arguments({url, profile_dir_, width_, height_});
    return launch(windows_command_line(*browser, args), &failure->error);
  }
  // Neither browser: the user's default one, as an ordinary tab.
  const std::wstring wide = to_wide(url);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    failure->error = "无法打开默认浏览器（错误 " + std::to_string(result) + "）";
    failure->no_browser = true;
    return false;
  }
  return true;
}

bool BrowserWindow::running() const {
  return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

bool BrowserWindow::bring_forward() {
  HWND hwnd = running() ? find_top_level(process_id_, {}) : nullptr;
  if (!hwnd) {
    hwnd = find_top_level(0, to_wide(title_));
  }
  if (!hwnd) {
    return false;
  }
  if (IsIconic(hwnd)) {
    ShowWindow(hwnd, SW_RESTORE);
  }
  SetForegroundWindow(hwnd);
  return true;
}

}  // namespace tollamo::shell
