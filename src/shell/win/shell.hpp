// shell/win: the Shell on Win32, its window, tray, dialogs, single instance and browser launch.
// Builds on the top of shell/ and on the page host (page/), which serves the page its browser
// window shows; knows nothing of gtk/.
//
// WinShell: the Shell on Win32. A message loop on the main thread, a message-only window for
// posted tasks and second launches, a hidden top-level window for the tray and the desktop's
// broadcasts, native pickers and message boxes, and the page shown in a browser app window and
// served by PageHost on 127.0.0.1. No Win32 type appears here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/asset_table.hpp"
#include "shell/bridge.hpp"
#include "shell/shell.hpp"
#include "shell/win/instance_hand_over.hpp"

namespace tollamo::shell {

struct WinShellConfig {
  std::string app_id;  // keys the window class that second launches look for
  std::string title;   // message box captions and the tray tooltip
  int width = 1024;
  int height = 640;
  std::string start_path = "/index.html";
  std::span<const Asset> assets;
  // The browser profile of the window; empty: "%LOCALAPPDATA%\Tollamo\browser".
  std::string profile_dir;
  // A command line that opens the page instead of a browser found on the machine; the page's
  // address is appended as one more argument. Empty in normal use.
  std::string window_command;
  // Start in the tray: no window is opened until asked for, unless the tray icon cannot be
  // shown within kTrayWaitMs (Explorer not ready at login and no "TaskbarCreated" since).
  bool start_hidden = false;
};

class WinShell final : public Shell {
 public:
  // Creates the windows of the loop and starts serving the page. On failure returns null and
  // sets `error` to a description. Main thread; once per process.
  static std::unique_ptr<WinShell> create(WinShellConfig config, std::string* error);
  ~WinShell() override;

  // Until a handler is set, every page call is rejected. UI thread.
  void set_command_handler(CommandHandler handler);
  // Runs `on_second_launch` on the UI thread for each hand-over from a later launch.
  void watch_second_launch(std::function<void(LaunchHandOver)> on_second_launch);
  // Creates the tray icon with the program's icon resource (the PNG is for shells that have
  // none); on failure returns false and sets `error`. UI thread.
  bool create_tray(std::span<const std::uint8_t> png, const std::string& title,
                   std::vector<MenuEntry> entries,
                   std::function<void(const std::string& id)> on_click, std::string* error);
  // Opens the window, then runs the message loop; `on_started` runs once on the UI thread as
  // soon as the loop has started. Returns the status passed to quit().
  int run(std::function<void()> on_started);

  void emit_to_page(const std::string& event, const std::string& payload_json) override;
  void post(std::function<void()> task) override;
  bool has_main_window() override;
  void present_main_window() override;
  void eval_in_page(const std::string& script) override;
  void pick(PickRequest request, std::function<void(PickResult)> done) override;
  void set_tray_menu(std::vector<MenuEntry> entries) override;
  void open_default(const std::string& target) override;
  void quit(int status) override;

  struct Impl;

 private:
  explicit WinShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tollamo::shell
