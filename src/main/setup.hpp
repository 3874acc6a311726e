// The setup step: run once on the UI thread right after the window "main" exists. Loads the
// list, creates the manager and the shared state, launches the automatic start (and the serve
// and self-test tasks when asked) and creates the tray with its subscriptions.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/result.hpp"
#include "config/server_config.hpp"
#include "main/app.hpp"
#include "main/launch_options.hpp"
#include "main/runtime.hpp"
#include "shell/shell.hpp"
#include "tray/tray_controller.hpp"

namespace tollamo::app {

// Creates the tray icon with its first menu and click handler; an error fails the setup.
using CreateTray = std::function<config::Result<void>(
    std::vector<shell::MenuEntry> entries, std::function<void(const std::string& id)> on_click)>;

// What the setup step creates; lives until the process ends.
struct Running {
  std::unique_ptr<App> app;
  std::unique_ptr<tray::TrayController> tray;
};

// Runs the eleven steps. The background tasks are launched on `runtime` and not awaited. On
// failure (in practice the tray) returns its error text; whatever was started stays.
config::Result<void> run_setup(Running& running, shell::Shell& shell, Runtime& runtime,
                               LaunchOptions options, const std::filesystem::path& config_file,
                               const CreateTray& create_tray);

// Starts each auto_start entry in list order, one after the other, each start finished before
// the next; failures are told only by the manager's events. `skip_id` (the entry that serve
// mode starts itself, with its overrides) is left out.
boost::asio::awaitable<void> auto_start_task(App& app, std::vector<config::ServerConfig> servers,
                                             std::optional<std::string> skip_id);

}  // namespace tollamo::app
