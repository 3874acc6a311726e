// App: the shared application state handed to commands, tasks and the tray: the server
// manager, the in-memory list behind its lock, the event hub and the shell.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/server_config.hpp"
#include "main/runtime.hpp"
#include "manager/event_sink.hpp"
#include "manager/server_manager.hpp"
#include "shell/shell.hpp"

namespace tollamo::app {

struct AppState {
  std::shared_ptr<manager::ServerManager> manager;
  std::mutex servers_mutex;                   // guards `servers`; never held across a wait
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
  // Any thread.
  void listen(std::string event, Listener listener);
  // Any thread. Returns once the event has reached every listener and the page. All events
  // form one sequence seen alike by everyone; an event emitted from inside a listener is
  // delivered right after the one being delivered. A listener that throws is skipped.
  void emit(std::string_view event, const std::string& payload_json) override;

  shell::Shell& shell() { return shell_; }
  Runtime& runtime() { return runtime_; }
  AppState& state() { return state_; }
  manager::ServerManager& manager() { return *state_.manager; }

 private:
  shell::Shell& shell_;
  Runtime& runtime_;
  AppState state_;
  void deliver(const std::string& event, const std::string& payload_json);

  std::mutex listeners_mutex_;  // guards listeners_
  std::vector<std::pair<std::string, Listener>> listeners_;

  struct Pending {
    std::string event;
    std::string payload_json;
  };
  // One thread at a time delivers the queue in order; other emitters wait for their event.
  std::mutex emit_mutex_;  // guards the members below; never held while delivering
  std::condition_variable delivered_cv_;
  std::deque<Pending> pending_;
  std::uint64_t queued_ = 0;     // events ever queued
  std::uint64_t delivered_ = 0;  // events ever delivered
  bool delivering_ = false;
  std::thread::id deliverer_;
};

}  // namespace tollamo::app
