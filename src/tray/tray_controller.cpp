// The tray's event handlers and click actions.
#include "tray/tray_controller.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <optional>
#include <string>

#include "console/console.hpp"
#include "manager/status_event.hpp"

namespace tollamo::tray {

namespace asio = boost::asio;

namespace {

// Background tasks must not end the process by throwing; a failure is only logged, since the
// manager reports start and stop outcomes through status events anyway.
void log_failure(std::exception_ptr error, const char* what) {
  if (!error) {
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    console::err_line(std::string("[tollamo] 托盘操作失败（") + what + "）：" + e.what());
  } catch (...) {
    console::err_line(std::string("[tollamo] 托盘操作失败（") + what + "）");
  }
}

// Parameters are copied into the coroutine frame, so the click handler's locals may go.
asio::awaitable<void> toggle_task(manager::ServerManager& manager, manager::EventSink& events,
                                  std::string id, std::optional<config::ServerConfig> record) {
  // Decide from the manager's table now, not from the label that was clicked.
  if (manager.running_port(id)) {
    co_await manager.stop(events, std::move(id));
  } else if (record) {
    co_await manager.start(events, std::move(*record));
  }
}

asio::awaitable<void> stop_all_task(manager::ServerManager& manager, manager::EventSink& events) {
  co_await manager.stop_all(events);
}

}  // namespace

TrayController::TrayController(shell::Shell& shell, manager::ServerManager& manager,
                               manager::EventSink& events, asio::any_io_executor executor,
                               ServerList servers)
    : shell_(shell),
      manager_(manager),
      events_(events),
      executor_(std::move(executor)),
      servers_(std::move(servers)) {}

std::vector<shell::MenuEntry> TrayController::initial_menu() const {
  return build_menu(servers_(), StatusMap{});
}

void TrayController::on_status_changed(const std::string& payload_json) {
  auto event = manager::status_event_from_json(payload_json);
  if (!event) {
    return;
  }
  {
    std::lock_guard lock(statuses_mutex_);
    statuses_[event->id] = std::move(event->status);
  }
  rebuild();
}

void TrayController::on_config_changed() {
  rebuild();
}

void TrayController::seed_from_manager() {
  // The manager's lock and the status lock are taken one after the other, never together.
  const auto snapshot = manager_.statuses();
  {
    std::lock_guard lock(statuses_mutex_);
    for (const auto& event : snapshot) {
      statuses_.try_emplace(event.id, event.status);
    }
  }
  rebuild();
}

void TrayController::rebuild() {
  const std::uint64_t build = ++next_build_;
  StatusMap statuses;
  {
    std::lock_guard lock(statuses_mutex_);
    statuses = statuses_;
  }
  // The list lock is taken inside servers_(), after the status lock is released.
  auto entries = build_menu(servers_(), statuses);
  shell_.post([this, build, entries = std::move(entries)]() mutable {
    if (build <= shown_build_) {
      return;
    }
    shown_build_ = build;
    shell_.set_tray_menu(std::move(entries));
  });
}

void TrayController::on_click(const std::string& id) {
  if (id == kShowId) {
    shell_.present_main_window();
    return;
  }
  if (id == kStopAllId) {
    asio::co_spawn(executor_, stop_all_task(manager_, events_),
                   [](std::exception_ptr e) { log_failure(e, "全部停止"); });
    return;
  }
  if (id == kQuitId) {
    // Quit only after every server has stopped (and announced it), whatever stop-all hit.
    asio::co_spawn(executor_, stop_all_task(manager_, events_),
                   [&shell = shell_](std::exception_ptr e) {
                     log_failure(e, "退出");
                     shell.quit(0);
                   });
    return;
  }
  auto target = toggle_target(id);
  if (!target) {
    return;
  }
  std::optional<config::ServerConfig> record;
  {
    auto servers = servers_();  // copied under the list lock, which is already released
    auto found = std::find_if(servers.begin(), servers.end(),
                              [&](const config::ServerConfig& s) { return s.id == *target; });
    if (found != servers.end()) {
      record = std::move(*found);
    }
  }
  asio::co_spawn(executor_, toggle_task(manager_, events_, std::move(*target), std::move(record)),
                 [](std::exception_ptr e) { log_failure(e, "切换"); });
}

}  // namespace tollamo::tray
