// TrayController: keeps the tray menu in step with the list and the statuses, and runs the
// menu's clicks. The drawing is the shell's; everything decided here is testable without one.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/server_config.hpp"
#include "manager/event_sink.hpp"
#include "manager/server_manager.hpp"
#include "shell/shell.hpp"
#include "tray/tray_menu.hpp"

namespace tollamo::tray {

// Must outlive the shell's event loop and every task it started on `executor` (in practice it
// lives as long as the process). `shell`, `manager` and `events` must live as long.
class TrayController {
 public:
  using ServerList = std::function<std::vector<config::ServerConfig>()>;  // copies under lock

  TrayController(shell::Shell& shell, manager::ServerManager& manager, manager::EventSink& events,
                 boost::asio::any_io_executor executor, ServerList servers);

  // The first menu: every server with no status yet.
  std::vector<shell::MenuEntry> initial_menu() const;
  // Event handlers (any thread): record the status, then rebuild the menu through the shell.
  // A payload that is not a valid status event is ignored without a rebuild.
  void on_status_changed(const std::string& payload_json);
  void on_config_changed();
  // Takes the manager's last status of every id that no event has reached the tray for yet,
  // then rebuilds. Call once the status subscription exists, so that servers started before it
  // (the automatic start) do not show as stopped. An id the tray has already heard of keeps
  // its word: a newer one in the snapshot was recorded before its event, which is still on its
  // way to the tray.
  void seed_from_manager();
  // Menu click by entry id (UI thread); starts/stops run as background tasks, so this returns
  // at once.
  void on_click(const std::string& id);

 private:
  void rebuild();

  shell::Shell& shell_;
  manager::ServerManager& manager_;
  manager::EventSink& events_;
  boost::asio::any_io_executor executor_;
  ServerList servers_;
  std::mutex statuses_mutex_;  // guards statuses_ only
  StatusMap statuses_;
  // Rebuilds run on event threads and may overlap; each takes a number before copying, and the
  // UI thread drops a menu older than one it already showed, so a stale copy never wins.
  std::atomic<std::uint64_t> next_build_{0};
  std::uint64_t shown_build_ = 0;  // UI thread only
};

}  // namespace tollamo::tray
