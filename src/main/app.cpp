// App: the shared state and the event hub.
#include "main/app.hpp"

#include <exception>
#include <utility>

#include "console/console.hpp"

namespace tollamo::app {

App::App(shell::Shell& shell, Runtime& runtime, std::vector<config::ServerConfig> servers)
    : shell_(shell), runtime_(runtime) {
  state_.manager = std::make_shared<manager::ServerManager>(runtime.executor());
  state_.servers = std::move(servers);
}

void App::listen(std::string event, Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.emplace_back(std::move(event), std::move(listener));
}

void App::emit(std::string_view event, const std::string& payload_json) {
  std::unique_lock lock(emit_mutex_);
  pending_.push_back({std::string(event), payload_json});
  const std::uint64_t mine = ++queued_;
  if (delivering_ && deliverer_ == std::this_thread::get_id()) {
    return;  // emitted by a listener: the delivery loop below this frame sends it next
  }
  delivered_cv_.wait(lock, [&] { return !delivering_ || delivered_ >= mine; });
  if (delivered_ >= mine) {
    return;
  }
  delivering_ = true;
  deliverer_ = std::this_thread::get_id();
  while (!pending_.empty()) {
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    deliver(next.event, next.payload_json);
    lock.lock();
    ++delivered_;
    delivered_cv_.notify_all();
  }
  delivering_ = false;
  deliverer_ = {};
  delivered_cv_.notify_all();
}

void App::deliver(const std::string& event, const std::string& payload_json) {
  std::vector<Listener> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [name, listener] : listeners_) {
      if (name == event) {
        targets.push_back(listener);
      }
    }
  }
  for (const auto& listener : targets) {
    try {
      listener(payload_json);
    } catch (const std::exception& e) {
      console::err_line("[tollamo] 事件 " + event + " 的监听器出错：" + e.what());
    } catch (...) {
      console::err_line("[tollamo] 事件 " + event + " 的监听器出错");
    }
  }
  try {
    shell_.emit_to_page(event, payload_json);
  } catch (...) {
    // The page may be gone; events are not replayed.
  }
}

}  // namespace tollamo::app
