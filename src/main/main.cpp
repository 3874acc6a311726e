// Process entry: console, command line, single-instance guard (window mode only), the shell
// with its command table, the setup step, and the main loop until the application exits.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_store.hpp"
#include "main/app.hpp"
#include "main/command_table.hpp"
#include "main/descriptor_limit.hpp"
#include "main/launch_options.hpp"
#include "main/process_console.hpp"
#include "main/runtime.hpp"
#include "main/setup.hpp"
#include "shell/asset_table.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/single_instance.hpp"
#include "tray/tray_icon.hpp"

#ifdef TOLLAMO_TEST_HOOKS
#include <fstream>
#include <sstream>
#endif

namespace {

using namespace tollamo;

constexpr const char* kAppId = "com.tollamo.desktop";
constexpr const char* kWindowTitle = "Tollamo — 本地 HTTP Server 管理";
constexpr const char* kTrayTitle = "Tollamo";

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
}

shell::GtkShellConfig window_config() {
  shell::GtkShellConfig c;
  c.program_name = "tollamo";
  c.title = kWindowTitle;
  c.width = 1024;
  c.height = 640;
  c.min_width = 860;
  c.min_height = 520;
  c.start_path = "/index.html";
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

int main(int argc, char** argv) {
  // Before any thread or toolkit: each client connection of a server costs a descriptor.
  app::raise_descriptor_limit();
  app::attach_parent_console();
  const std::vector<std::string> args(argv, argv + argc);
  app::LaunchOptions options = app::scan_launch_options(args);

  // Window mode only, and before any window work: a second launch hands over and leaves at
  // once. Diagnostic runs neither check nor hold the guard.
  shell::InstanceClaim claim;
  if (!options.diagnostic()) {
    claim = shell::claim_single_instance(shell::instance_name(kAppId), args,
                                         app::current_directory(), std::chrono::seconds(2));
    if (claim.kind == shell::InstanceClaim::Kind::handed_over) {
      return 0;
    }
  }

  std::string error;
  std::unique_ptr<shell::GtkShell> shell = shell::GtkShell::create(window_config(), &error);
  if (!shell) {
    fatal("error while running Tollamo: " + error);
    return 101;
  }
  shell::GtkShell& ui = *shell;
  if (claim.kind == shell::InstanceClaim::Kind::primary) {
    ui.watch_second_launch(claim.listen_fd, [&ui](std::vector<std::string>, std::string) {
      if (ui.has_main_window()) {
        ui.present_main_window();
      }
    });
  }

  app::Runtime runtime;
  app::Running running;
  app::CommandTable table;
  app::add_registry_commands(table);
  app::add_utility_commands(table);
  app::add_selftest_commands(table);
  ui.set_command_handler([&running, &table](const std::string& name, const std::string& args_json,
                                            shell::BridgeReply reply) {
    if (!running.app) {
      reply(false, "命令暂不可用：应用尚未完成初始化");
      return;
    }
    table.dispatch(*running.app, name, args_json, std::move(reply));
  });

  const app::CreateTray create_tray =
      [&ui](std::vector<shell::MenuEntry> entries,
            std::function<void(const std::string&)> on_click) -> config::Result<void> {
    std::string why;
    if (!ui.create_tray(tray::tray_icon_png(), kTrayTitle, std::move(entries), std::move(on_click),
                        &why)) {
      return config::Error{why};
    }
    return {};
  };

  const int status = ui.run([&] {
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
