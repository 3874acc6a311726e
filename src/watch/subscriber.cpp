#include "watch/subscriber.hpp"

namespace tollamo::watch::detail {

template <typename Call>
void Subscriber::call(Call&& call) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      return;
    }
    running_ = std::this_thread::get_id();
  }
  call();
  std::function<void(const Burst&)> burst_done;
  std::function<void(WatchMode)> mode_done;
  {
    std::lock_guard lock(mutex_);
    running_ = std::thread::id();
    if (stopped_inside_) {
      // Stopped from inside the callback: its captures go now that it has returned.
      burst_done = std::move(on_burst_);
      mode_done = std::move(on_mode_);
    }
  }
  idle_.notify_all();
}

void Subscriber::burst(const Burst& burst) noexcept {
  call([&] {
    if (on_burst_) {
      on_burst_(burst);
    }
  });
}

void Subscriber::mode(WatchMode mode) noexcept {
  call([&] {
    if (on_mode_) {
      on_mode_(mode);
    }
  });
}

void Subscriber::stop() {
  std::function<void(const Burst&)> burst_done;
  std::function<void(WatchMode)> mode_done;
  {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    const std::thread::id self = std::this_thread::get_id();
    idle_.wait(lock, [&] { return running_ == std::thread::id() || running_ == self; });
    if (running_ == self) {
      stopped_inside_ = true;
    } else {
      burst_done = std::move(on_burst_);
      mode_done = std::move(on_mode_);
    }
  }
  // The callbacks' captures are destroyed here, outside the lock.
}

}  // namespace tollamo::watch::detail
