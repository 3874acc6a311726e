// The desktop on Linux: GTK 3 + WebKitGTK, the single instance on an abstract socket.
#include <chrono>
#include <cstdlib>

#include "main/entry/desktop.hpp"
#include "main/process_console.hpp"
#include "shell/asset_table.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/gtk/single_instance.hpp"

#ifdef TOLLAMO_TEST_HOOKS
#include <fstream>
#include <sstream>
#endif

namespace tollamo::app {

namespace {

using GtkDesktop = ShellDesktop<shell::GtkShell>;

shell::GtkShellConfig window_config(const WindowSettings& s) {
  shell::GtkShellConfig c;
  c.program_name = s.program_name;
  c.title = s.title;
  c.width = s.width;
  c.height = s.height;
  c.min_width = s.min_width;
  c.min_height = s.min_height;
  c.start_path = s.start_path;
  c.assets = shell::embedded_assets();
#ifdef TOLLAMO_TEST_HOOKS
  // Test variant only: TOLLAMO_TEST_SCRIPT names a script file run in the page after each
  // load, and the page's console goes to standard output for the test to read.
  if (const char* path = std::getenv("TOLLAMO_TEST_SCRIPT")) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    c.test_script = text.str();
  }
  c.console_to_stdout = true;
#endif
  return c;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

DesktopStart start_desktop(const WindowSettings& settings, const LaunchOptions& options,
                           const std::vector<std::string>& args) {
  DesktopStart start;
  // Window mode only, and before any window work: a second launch hands over and leaves at
  // once. Diagnostic runs neither check nor hold the guard.
  shell::InstanceClaim claim;
  if (!options.diagnostic()) {
    claim = shell::claim_single_instance(shell::instance_name(settings.app_id), args,
                                         current_directory(), std::chrono::seconds(2));
    if (claim.kind == shell::InstanceClaim::Kind::handed_over) {
      start.kind = DesktopStart::Kind::handed_over;
      return start;
    }
  }
  shell::GtkShellConfig config = window_config(settings);
  config.start_hidden = options.start_hidden();
  std::unique_ptr<shell::GtkShell> gtk = shell::GtkShell::create(std::move(config), &start.error);
  if (!gtk) {
    return start;
  }
  auto desktop = std::make_unique<GtkDesktop>(std::move(gtk));
  if (claim.kind == shell::InstanceClaim::Kind::primary) {
    shell::GtkShell& ui = desktop->platform_shell();
    ui.watch_second_launch(claim.listen_fd, [&ui](std::vector<std::string>, std::string) {
      if (ui.has_main_window()) {
        ui.present_main_window();
      }
    });
  }
  start.kind = DesktopStart::Kind::ready;
  start.desktop = std::move(desktop);
  return start;
}

}  // namespace tollamo::app
