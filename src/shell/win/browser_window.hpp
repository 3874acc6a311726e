// The browser app window that shows the page on Windows: found, launched, and brought forward.
// Included by the Windows shell's files only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/win/browser_launch.hpp"

namespace tollamo::shell {

// The App Paths registration of `exe_name` under `hive` (default value, expanded).
std::optional<std::string> registry_app_path(RegistryHive hive, std::string_view exe_name);
// Edge, else Chrome, as registered for this user or this machine.
std::optional<std::string> find_installed_browser();
// "%LOCALAPPDATA%\Tollamo\browser", created when missing; "" when the folder is unknown.
std::string default_browser_profile_dir();

// Why the window could not be opened.
struct WindowOpenFailure {
  std::string error;        // what failed, with its code, for the error stream
  bool no_browser = false;  // neither Edge nor Chrome is installed (the default browser failed)
};

class BrowserWindow {
 public:
  BrowserWindow(std::string window_command, std::string profile_dir, std::string title, int width,
                int height);
  ~BrowserWindow();
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  // Opens `url` in a new window: the test command when one is set, else an app window of the
  // browser found, else the default browser. On failure returns false and sets `failure`.
  bool open(const std::string& url, WindowOpenFailure* failure);
  // Whether the browser process launched last is still running.
  bool running() const;
  // Restores and focuses the window of the launched browser (by process, else by the page's
  // title); false when no such window is found.
  bool bring_forward();

 private:
  bool launch(const std::string& command_line, std::string* error);

  std::string window_command_;
  std::string profile_dir_;
  std::string title_;
  int width_;
  int height_;
  HANDLE process_ = nullptr;
  DWORD process_id_ = 0;
};

}  // namespace tollamo::shell
