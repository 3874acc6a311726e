// One subscription's callbacks behind a guard: once stopped, no callback starts, and stopping
// waits for one running on another thread (not for one running on the stopping thread, so a
// callback may end its own subscription).
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "watch/folder_watcher.hpp"
#include "watch/native_watch.hpp"

namespace tollamo::watch::detail {

class Core;

struct Subscriber {
  Subscriber(std::filesystem::path root, std::function<void(const Burst&)> on_burst,
             std::function<void(WatchMode)> on_mode, std::weak_ptr<Core> core, Strand strand)
      : root(std::move(root)),
        core(std::move(core)),
        strand(std::move(strand)),
        on_burst_(std::move(on_burst)),
        on_mode_(std::move(on_mode)) {}

  // On the strand; nothing once stopped. A callback that throws ends the program.
  void burst(const Burst& burst) noexcept;
  void mode(WatchMode mode) noexcept;
  // Any thread. Idempotent. The callbacks are destroyed once none of them runs.
  void stop();

  const std::filesystem::path root;  // absolute, normal form: the key its watch is shared by
  const std::weak_ptr<Core> core;
  const Strand strand;

 private:
  template <typename Call>
  void call(Call&& call) noexcept;

  std::mutex mutex_;
  std::condition_variable idle_;
  bool stopped_ = false;         // guarded by mutex_
  std::thread::id running_;      // guarded by mutex_: the thread inside a callback, if any
  bool stopped_inside_ = false;  // guarded by mutex_: stop() came from inside a callback
  // Read by the thread in a callback without the lock: stop() changes them only when no
  // callback runs.
  std::function<void(const Burst&)> on_burst_;
  std::function<void(WatchMode)> on_mode_;
};

}  // namespace tollamo::watch::detail
