// FakeShell: a recording shell::Shell for tests, with no window. Records page events, scripts,
// open actions, tray menus, picker requests and the quit status; posted tasks run inline (the
// default) or when the test calls run_posted(); pickers answer from scripted results, or wait
// until the test scripts one. Every method is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace tollamo::app {

class FakeShell final : public shell::Shell {
 public:
  struct PageEvent {
    std::string event;
    std::string payload_json;
    bool operator==(const PageEvent&) const = default;
  };

  explicit FakeShell(bool run_posts_inline = true) : inline_(run_posts_inline) {}

  // --- shell::Shell ---
  void emit_to_page(const std::string& event, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    page_events_.push_back({event, payload_json});
    changed_.notify_all();
  }
  void post(std::function<void()> task) override {
    if (inline_) {
      task();
      return;
    }
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    changed_.notify_all();
  }
  bool has_main_window() override {
    std::lock_guard lock(mutex_);
    return main_window_;
  }
  void present_main_window() override {
    std::lock_guard lock(mutex_);
    ++presented_;
  }
  void eval_in_page(const std::string& script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
    changed_.notify_all();
  }
  void pick(shell::PickRequest request, std::function<void(shell::PickResult)> done) override {
    std::unique_lock lock(mutex_);
    pick_requests_.push_back(std::move(request));
    changed_.notify_all();
    if (pick_results_.empty()) {
      waiting_picks_.push_back(std::move(done));  // answered by the next script_pick()
      return;
    }
    shell::PickResult result = std::move(pick_results_.front());
    pick_results_.pop_front();
    lock.unlock();
    done(std::move(result));
  }
  void set_tray_menu(std::vector<shell::MenuEntry> entries) override {
    std::lock_guard lock(mutex_);
    tray_menus_.push_back(std::move(entries));
    changed_.notify_all();
  }
  void open_default(const std::string& target) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    changed_.notify_all();
  }
  void quit(int status) override {
    std::lock_guard lock(mutex_);
    quit_statuses_.push_back(status);
    changed_.notify_all();
  }

  // --- scripting ---
  void set_main_window(bool exists) {
    std::lock_guard lock(mutex_);
    main_window_ = exists;
  }
  // The answer of the next picker; a picker already waiting gets it at once.
  void script_pick(shell::PickResult result) {
    std::unique_lock lock(mutex_);
    if (waiting_picks_.empty()) {
      pick_results_.push_back(std::move(result));
      return;
    }
    auto done = std::move(waiting_picks_.front());
    waiting_picks_.pop_front();
    lock.unlock();
    done(std::move(result));
  }
  // Runs the tasks posted so far on this thread (when not inline); returns how many ran.
  std::size_t run_posted() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(posted_);
    }
    for (auto& task : tasks) {
      task();
    }
    return tasks.size();
  }

  // --- records (copies) ---
  std::vector<PageEvent> page_events() const { return read(page_events_); }
  std::vector<std::string> scripts() const { return read(scripts_); }
  std::vector<shell::PickRequest> pick_requests() const { return read(pick_requests_); }
  std::vector<std::vector<shell::MenuEntry>> tray_menus() const { return read(tray_menus_); }
  std::vector<std::string> opened() const { return read(opened_); }
  std::vector<int> quit_statuses() const { return read(quit_statuses_); }
  int presented() const { return read(presented_); }
  std::size_t posted_count() const {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }

  // Waits (bounded) until `ready()` holds; `ready` runs under the fake's lock, so it may only
  // look at the members through the unlocked accessors below.
  bool wait_until(const std::function<bool(const FakeShell&)>& ready,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(*this); });
  }
  bool wait_for_page_events(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return wait_until([count](const FakeShell& s) { return s.page_events_.size() >= count; },
                      timeout);
  }
  bool wait_for_quit(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return wait_until([](const FakeShell& s) { return !s.quit_statuses_.empty(); }, timeout);
  }
  bool wait_for_pick_requests(std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return wait_until([count](const FakeShell& s) { return s.pick_requests_.size() >= count; },
                      timeout);
  }
  bool wait_for_posted(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return wait_until([count](const FakeShell& s) { return s.posted_.size() >= count; }, timeout);
  }

  // For wait_until predicates (the lock is already held there).
  const std::vector<PageEvent>& page_events_unlocked() const { return page_events_; }
  const std::vector<std::vector<shell::MenuEntry>>& tray_menus_unlocked() const {
    return tray_menus_;
  }
  const std::vector<std::string>& scripts_unlocked() const { return scripts_; }

 private:
  template <typename T>
  T read(const T& member) const {
    std::lock_guard lock(mutex_);
    return member;
  }

  const bool inline_;
  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  bool main_window_ = true;
  int presented_ = 0;
  std::vector<PageEvent> page_events_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::string> scripts_;
  std::vector<shell::PickRequest> pick_requests_;
  std::deque<shell::PickResult> pick_results_;
  std::deque<std::function<void(shell::PickResult)>> waiting_picks_;
  std::vector<std::vector<shell::MenuEntry>> tray_menus_;
  std::vector<std::string> opened_;
  std::vector<int> quit_statuses_;
};

}  // namespace tollamo::app
