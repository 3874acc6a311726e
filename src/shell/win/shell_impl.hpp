// WinShell's state, shared by its files. Included by the Windows shell's files only. All members
// are used on the UI thread unless their comment says otherwise.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/page/host.hpp"
#include "shell/win/browser_window.hpp"
#include "shell/win/shell.hpp"
#include "shell/window_theme.hpp"

namespace tollamo::shell {

// Messages of the shell's own windows.
inline constexpr UINT kRunTasks = WM_APP + 1;
inline constexpr UINT kTrayEvent = WM_APP + 2;
inline constexpr UINT kQuit = WM_APP + 3;
// The bound of a start in the tray for the icon to appear; then the window opens instead.
inline constexpr UINT_PTR kTrayWaitTimer = 1;
inline constexpr UINT kTrayWaitMs = 10000;

struct WinShell::Impl {
  WinShellConfig config;
  HINSTANCE instance = nullptr;
  HWND message_window = nullptr;  // posted tasks, quit, second launches
  HWND tray_window = nullptr;     // hidden top-level: tray events and desktop broadcasts
  UINT taskbar_created = 0;       // Explorer (re)started: the tray icon must be added again

  std::mutex tasks_mutex;
  std::deque<std::function<void()>> tasks;  // guarded by tasks_mutex
  bool wake_posted = false;                 // guarded by tasks_mutex
  std::atomic<int> exit_status{0};
  std::function<void(std::function<void()>)> post_to_ui;  // WinShell::post, for the dialogs

  std::unique_ptr<PageHost> page;
  std::unique_ptr<BrowserWindow> window;
  bool window_opened = false;
  bool window_failure_shown = false;  // the message box saying why no window opened is open
  std::function<void(LaunchHandOver)> on_second_launch;
  Theme desktop_theme = Theme::light;

  // Tray.
  bool tray_wanted = false;
  bool tray_shown = false;
  HICON tray_icon = nullptr;
  std::wstring tray_tip;
  std::vector<MenuEntry> menu;
  std::function<void(const std::string&)> on_menu_click;

  void run_tasks();
  void open_or_raise_window();
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  // win_tray: adds (or re-adds) the icon; false when the shell refused.
  bool show_tray_icon();
  void remove_tray_icon();
  void on_tray_event(LPARAM lparam);
  void show_tray_menu();
};

// A menu label with '&' doubled, so none becomes a keyboard accelerator.
std::wstring menu_label(const std::string& label);

}  // namespace tollamo::shell
