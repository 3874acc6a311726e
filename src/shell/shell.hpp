// Everything the program needs from the desktop, and nothing more. The top of shell/ holds this
// interface and what the backends share; each backend has a folder of its own (gtk/ the GTK
// shell, win/ the Win32 shell, page/ the page host), and nothing up here includes one. Core
// tests use a fake. No toolkit or Win32 type appears here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tollamo::shell {

struct MenuEntry {
  std::string id;  // empty for a separator
  std::string label;
  bool separator = false;

  bool operator==(const MenuEntry&) const = default;
};

struct FileFilter {
  std::string name;                     // "网页文件"
  std::vector<std::string> extensions;  // {"html", "htm", "xhtml"}
};

struct PickRequest {
  bool folder = true;
  std::string title;
  std::optional<std::string> start_dir;  // open here when set
  std::optional<FileFilter> filter;
};

// The chosen path (UTF-8), nothing when cancelled, or a failure text.
struct PickResult {
  std::optional<std::string> path;
  std::optional<std::string> error;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Delivers an event to every page listener, in emission order. Any thread.
  virtual void emit_to_page(const std::string& event, const std::string& payload_json) = 0;
  // Runs `task` on the UI thread. Any thread.
  virtual void post(std::function<void()> task) = 0;
  // Whether the window labelled "main" exists. UI thread.
  virtual bool has_main_window() = 0;
  // Show, un-minimise and focus the main window, ignoring failures. UI thread.
  virtual void present_main_window() = 0;
  // Evaluates script in the main window's page; fire and forget. Any thread.
  virtual void eval_in_page(const std::string& script) = 0;
  // Shows a native picker without blocking the main loop; `done` runs once on the UI thread.
  // Called on the UI thread.
  virtual void pick(PickRequest request, std::function<void(PickResult)> done) = 0;
  // Replaces the tray menu whole; does nothing without a tray. Any thread.
  virtual void set_tray_menu(std::vector<MenuEntry> entries) = 0;
  // Hands `target` (a URL or a folder path) to the desktop's default open action without a
  // command shell; returns at once and swallows failures. UI thread.
  virtual void open_default(const std::string& target) = 0;
  // Ends the application with `status` after the loop unwinds. Any thread.
  virtual void quit(int status) = 0;
};

}  // namespace tollamo::shell
