// Process entry: console, command line, single-instance guard (window mode only), the shell
// with its command table, the setup step, and the main loop until the application exits.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_store.hpp"
#include "console/console.hpp"
#include "main/app.hpp"
#include "main/command_table.hpp"
#include "main/descriptor_limit.hpp"
#include "main/entry/desktop.hpp"
#include "main/launch_options.hpp"
#include "main/process_console.hpp"
#include "main/runtime.hpp"
#include "main/setup.hpp"
#include "tray/tray_icon.hpp"

namespace {

using namespace tollamo;

constexpr const char* kAppId = "com.tollamo.desktop";
constexpr const char* kWindowTitle = "Tollamo — 本地 HTTP Server 管理";
constexpr const char* kTrayTitle = "Tollamo";

void fatal(const std::string& message) {
  console::err_line(message);
}

app::WindowSettings window_settings() {
  app::WindowSettings s;
  s.app_id = kAppId;
  s.program_name = "tollamo";
  s.title = kWindowTitle;
  s.width = 1024;
  s.height = 640;
  s.min_width = 860;
  s.min_height = 520;
  s.start_path = "/index.html";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread or toolkit: each client connection of a server costs a descriptor.
  app::raise_descriptor_limit();
  app::attach_parent_console();
  const std::vector<std::string> args = app::program_arguments(argc, argv);
  app::LaunchOptions options = app::scan_launch_options(args);

  // Window mode checks the single-instance guard before any window work; a second launch
  // hands over and leaves at once.
  app::DesktopStart start = app::start_desktop(window_settings(), options, args);
  if (start.kind == app::DesktopStart::Kind::handed_over) {
    return 0;
  }
  if (!start.desktop) {
    fatal("error while running Tollamo: " + start.error);
    return 101;
  }
  app::Desktop& desktop = *start.desktop;
  shell::Shell& ui = desktop.shell();

  app::Runtime runtime;
  app::Running running;
  app::CommandTable table;
  app::add_registry_commands(table);
  app::add_utility_commands(table);
  app::add_certificate_commands(table);
  app::add_selftest_commands(table);
  desktop.set_command_handler([&running, &table](const std::string& name,
                                                 const std::string& args_json,
                                                 shell::BridgeReply reply) {
    if (!running.app) {
      reply(false, "命令暂不可用：应用尚未完成初始化");
      return;
    }
    table.dispatch(*running.app, name, args_json, std::move(reply));
  });

  const app::CreateTray create_tray =
      [&desktop](std::vector<shell::MenuEntry> entries,
                 std::function<void(const std::string&)> on_click) -> config::Result<void> {
    return desktop.create_tray(tray::tray_icon_png(), kTrayTitle, std::move(entries),
                               std::move(on_click));
  };

  const int status = desktop.run([&] {
    config::Result<void> done = app::run_setup(running, ui, runtime, std::move(options),
                                               config::config_file_path(), create_tray);
    if (!done) {
      fatal("Failed to setup app: error encountered during setup hook: " + done.error());
      ui.quit(101);
    }
  });

  // Servers, tasks and the web processes end with the process; nothing is saved at exit
  // beyond what the commands already saved, so no teardown is run that could block the exit.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
