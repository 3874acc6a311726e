// shell/gtk: the Shell on Linux desktops, its webview with its own bridge, tray, dialogs and
// single instance. Builds on the top of shell/ only; knows nothing of win/ or of the page host
// (page/): its webview reads the page's files from the table itself.
//
// GtkShell: the Shell on GTK 3 + WebKitGTK 4.1. One window "main" hosting the embedded page,
// the page's command bridge, events to the page, native dialogs, the tray icon, the hand-over
// from a second launch, and the main loop. All GTK work happens on the thread that created it.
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

namespace tollamo::shell {

struct GtkShellConfig {
  std::string program_name = "tollamo";  // WM_CLASS and GLib's program name
  std::string title;
  int width = 1024;
  int height = 640;
  int min_width = 860;
  int min_height = 520;
  std::string start_path = "/index.html";
  std::span<const Asset> assets;
  // Start in the tray: the window stays away until asked for, unless no tray host takes the
  // icon within kTrayWaitMs, when it is shown after all.
  bool start_hidden = false;
  // Where the page's storage lives; empty: "<user data folder>/<program_name>" and the same
  // under the user cache folder, so local storage persists across runs and program renames.
  std::string data_dir;
  std::string cache_dir;
  // Test builds only: a script run at the end of every page load, and console messages of the
  // page copied to standard output. The shipped program leaves both off.
  std::string test_script;
  bool console_to_stdout = false;
};

class GtkShell final : public Shell {
 public:
  // Initialises GTK, creates the window (shown) and starts loading the page. On failure returns
  // null and sets `error` to a description. Main thread; once per process.
  static std::unique_ptr<GtkShell> create(GtkShellConfig config, std::string* error);
  ~GtkShell() override;

  // Until a handler is set, every page call is rejected. UI thread.
  void set_command_handler(CommandHandler handler);
  // Watches the single-instance listening socket; `on_second_launch` runs on the UI thread for
  // every hand-over from a later launch (with its arguments and working folder).
  void watch_second_launch(
      int listen_fd,
      std::function<void(std::vector<std::string> args, std::string cwd)> on_second_launch);
  // Creates the tray icon; on failure returns false and sets `error`. UI thread.
  bool create_tray(std::span<const std::uint8_t> png, const std::string& title,
                   std::vector<MenuEntry> entries,
                   std::function<void(const std::string& id)> on_click, std::string* error);
  // Runs the main loop; `on_started` runs once on the UI thread as soon as the loop has started.
  // Returns the status passed to quit().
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
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tollamo::shell
