#include "main/setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <string>

#include "config/config_store.hpp"
#include "console/console.hpp"
#include "main/selftest.hpp"
#include "main/serve_mode.hpp"
#include "manager/status_event.hpp"

namespace tollamo::app {

namespace {

// Background tasks are not awaited; a task that throws is reported, never silently lost.
void launch(Runtime& runtime, boost::asio::awaitable<void> task, const char* name) {
  boost::asio::co_spawn(runtime.executor(), std::move(task), [name](std::exception_ptr e) {
    if (!e) {
      return;
    }
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      console::err_line(std::string("[tollamo] ") + name + ": " + ex.what());
    } catch (...) {
      console::err_line(std::string("[tollamo] ") + name + ": unknown exception");
    }
  });
}

}  // namespace

boost::asio::awaitable<void> auto_start_task(App& app, std::vector<config::ServerConfig> servers,
                                             std::optional<std::string> skip_id) {
  for (config::ServerConfig& cfg : servers) {
    if (!cfg.auto_start || (skip_id && cfg.id == *skip_id)) {
      continue;
    }
    co_await app.manager().start(app, cfg);
  }
}

config::Result<void> run_setup(Running& running, shell::Shell& shell, Runtime& runtime,
                               LaunchOptions options, const std::filesystem::path& config_file,
                               const CreateTray& create_tray) {
  // 1-3: the list (empty on any failure), the manager and the shared state.
  std::vector<config::ServerConfig> servers = config::load_servers(config_file);
  running.app = std::make_unique<App>(shell, runtime, servers);
  App& app = *running.app;

  // 4: in every mode. The entry that serve mode will start is left to it, so that its
  // command-line overrides cannot lose a race against the plain automatic start.
  std::optional<std::string> skip;
  if (options.serve_name) {
    skip = served_id(servers, *options.serve_name);
  }
  launch(runtime, auto_start_task(app, servers, skip), "auto-start");

  // 5
  if (options.serve_name) {
    launch(runtime,
           serve_task(app, app.state().copy_servers(), *options.serve_name,
                      ServeOverrides{options.port, options.lan, options.spa, options.live,
                                     options.isolated, options.https}),
           "serve");
  }

  // 6-7: the tray, then its subscriptions.
  running.tray = std::make_unique<tray::TrayController>(
      shell, app.manager(), app, runtime.executor(), [&app] { return app.state().copy_servers(); });
  tray::TrayController* tray = running.tray.get();
  config::Result<void> created =
      create_tray(tray->initial_menu(), [tray](const std::string& id) { tray->on_click(id); });
  if (!created) {
    return created;
  }
  app.listen(std::string(manager::kStatusChanged),
             [tray](const std::string& payload) { tray->on_status_changed(payload); });
  app.listen(std::string(manager::kConfigChanged),
             [tray](const std::string&) { tray->on_config_changed(); });
  // The automatic start is already under way: what it emitted before the subscription is
  // taken from the manager now; what it emits from here on reaches the tray as events.
  tray->seed_from_manager();

  // 8-10
  if (options.selftest) {
    launch(runtime, selftest_bridge_task(app, options.selftest_write), "selftest");
  }
  if (options.selftest_dialog) {
    launch(runtime, selftest_dialog_task(app), "selftest-dialog");
  }
  if (options.selftest_dnd) {
    launch(runtime, selftest_dnd_task(app), "selftest-dnd");
  }
  return {};  // 11
}

}  // namespace tollamo::app
