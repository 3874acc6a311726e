// App: the shared application state handed to commands, tasks and the tray: the server
// manager, the in-memory list behind its lock, the event hub and the shell.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/server_config.hpp"
#include "main/runtime.hpp"
#include "manager/event_sink.hpp"
#include "manager/server_manager.hpp"
#include "shell/shell.hpp"

namespace tollamo::app {

struct AppState {
  std::shared_ptr<manager::ServerManager> manager;
  std::mutex servers_mutex;                  // guards `servers`; never held across a wait
  std::vector<config::ServerConfig> servers;  // display order

  std::vector<config::ServerConfig> copy_servers() {
    std::lock_guard lock(servers_mutex);
    return servers;
  }
};

// Events go to every native listener (in registration order) and then to the page, in the
// order they were emitted.
class App final : public manager::EventSink {
 public:
  App(shell::Shell& shell, Runtime& runtime, std::vector<config::ServerConfig> servers);

  using Listener = std::function<void(const std::string& payload_json)>;
  void listen(std::string event, Listener listener);
  void emit(std::string_view event, const std::string& payload_json) override;

  shell::Shell& shell() { return shell_; }
  Runtime& runtime() { return runtime_; }
  AppState& state() { return state_; }
  manager::ServerManager& manager() { return *state_.manager; }

 private:
  shell::Shell& shell_;
  Runtime& runtime_;
  AppState state_;
  std::mutex listeners_mutex_;  // guards listeners_; emission serialised by emit_mutex_
  std::mutex emit_mutex_;
  std::vector<std::pair<std::string, Listener>> listeners_;
};

}  // namespace tollamo::app
