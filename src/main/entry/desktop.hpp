// The platform's desktop shell as the program's entry uses it: the single-instance guard of
// window mode, the window with its page, the tray and the main loop. One implementation per
// platform (desktop_posix.cpp, desktop_win.cpp); main.cpp is the same everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/result.hpp"
#include "main/launch_options.hpp"
#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace tollamo::app {

struct WindowSettings {
  std::string app_id;
  std::string program_name;
  std::string title;
  int width = 1024;
  int height = 640;
  int min_width = 860;
  int min_height = 520;
  std::string start_path = "/index.html";
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual shell::Shell& shell() = 0;
  // Until a handler is set, every page call is rejected. UI thread.
  virtual void set_command_handler(shell::CommandHandler handler) = 0;
  // The tray icon with its first menu; an error text when it cannot be shown. UI thread.
  virtual config::Result<void> create_tray(std::span<const std::uint8_t> png,
                                           const std::string& title,
                                           std::vector<shell::MenuEntry> entries,
                                           std::function<void(const std::string&)> on_click) = 0;
  // Runs the main loop; `on_started` runs once on the UI thread when it has started. Returns
  // the status passed to quit().
  virtual int run(std::function<void()> on_started) = 0;
};

// The desktop over a platform's shell, whose members of these names and shapes it forwards to.
template <typename PlatformShell>
class ShellDesktop final : public Desktop {
 public:
  explicit ShellDesktop(std::unique_ptr<PlatformShell> shell) : shell_(std::move(shell)) {}

  shell::Shell& shell() override { return *shell_; }
  PlatformShell& platform_shell() { return *shell_; }

  void set_command_handler(shell::CommandHandler handler) override {
    shell_->set_command_handler(std::move(handler));
  }

  config::Result<void> create_tray(std::span<const std::uint8_t> png, const std::string& title,
                                   std::vector<shell::MenuEntry> entries,
                                   std::function<void(const std::string&)> on_click) override {
    std::string why;
    if (!shell_->create_tray(png, title, std::move(entries), std::move(on_click), &why)) {
      return config::Error{why};
    }
    return {};
  }

  int run(std::function<void()> on_started) override { return shell_->run(std::move(on_started)); }

 private:
  std::unique_ptr<PlatformShell> shell_;
};

struct DesktopStart {
  enum class Kind { ready, handed_over, failed };
  Kind kind = Kind::failed;
  std::unique_ptr<Desktop> desktop;  // ready
  std::string error;                 // failed
};

// The command line as UTF-8 arguments, the program path first.
std::vector<std::string> program_arguments(int argc, char** argv);

// In window mode, first the single-instance guard: a second launch hands `args` to the running
// instance (which brings its window forward) and gets handed_over. Then the shell and its
// window.
DesktopStart start_desktop(const WindowSettings& settings, const LaunchOptions& options,
                           const std::vector<std::string>& args);

}  // namespace tollamo::app
