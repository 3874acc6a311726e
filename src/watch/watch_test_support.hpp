// Test helpers: a temporary tree of real files, an event loop on a thread of its own (that a
// test can hold still), and a recorder of a subscription's callbacks with bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "config/utf8_path.hpp"
#include "watch/folder_watcher.hpp"

namespace tollamo::watch::testing_support {

// Long enough for a loaded two-core machine; each wait ends as soon as its event comes.
constexpr std::chrono::seconds kEventWait{30};

class TempTree {
 public:
  TempTree() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    base_ = std::filesystem::temp_directory_path() /
            ("tollamo-watch-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    root_ = base_ / "site";
    std::filesystem::create_directories(root_);
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The watched folder; beside it (in base()) a test may keep what it moves out.
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& base() const { return base_; }
  std::filesystem::path at(std::string_view relative) const {
    return root_ / config::path_from_utf8(relative);
  }

  // Writes `content` to the UTF-8 relative path, creating folders on the way.
  void write(std::string_view relative, std::string_view content) const {
    const std::filesystem::path file = at(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    ASSERT_TRUE(out) << relative;
  }
  void folder(std::string_view relative) const {
    std::filesystem::create_directories(at(relative));
  }
  void rename(std::string_view from, std::string_view to) const {
    std::filesystem::rename(at(from), at(to));
  }
  void remove(std::string_view relative) const { std::filesystem::remove_all(at(relative)); }

 private:
  std::filesystem::path base_;
  std::filesystem::path root_;
};

// An io_context run by one thread until the loop goes.
class Loop {
 public:
  Loop() : work_(context_.get_executor()), thread_([this] { context_.run(); }) {}
  ~Loop() {
    work_.reset();
    context_.stop();
    thread_.join();
  }
  boost::asio::any_io_executor executor() { return context_.get_executor(); }

  // Holds the loop's thread until the returned promise is set (or 60 s pass), and returns
  // once the thread is held.
  std::promise<void> hold() {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto held = std::make_shared<std::promise<void>>();
    std::future<void> is_held = held->get_future();
    boost::asio::post(context_, [held, released] {
      held->set_value();
      released.wait_for(std::chrono::seconds(60));
    });
    is_held.wait();
    return release;
  }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Records one subscription's callbacks; a test takes bursts one by one as they come.
class Recorder {
 public:
  std::function<void(const Burst&)> on_burst() {
    return [this](const Burst& burst) {
      std::lock_guard lock(mutex_);
      bursts_.push_back(burst);
      ++burst_count_;
      changed_.notify_all();
    };
  }
  std::function<void(WatchMode)> on_mode() {
    return [this](WatchMode mode) {
      std::lock_guard lock(mutex_);
      modes_.push_back(mode);
      changed_.notify_all();
    };
  }

  // The next burst not taken yet, or nothing within the bound.
  std::optional<Burst> next_burst(std::chrono::milliseconds bound = kEventWait) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, bound, [&] { return !bursts_.empty(); })) {
      return std::nullopt;
    }
    Burst burst = std::move(bursts_.front());
    bursts_.pop_front();
    return burst;
  }

  // Takes bursts until one has rescan set; false when none comes within the bound.
  bool wait_rescan() {
    const auto until = std::chrono::steady_clock::now() + kEventWait;
    while (std::chrono::steady_clock::now() < until) {
      std::optional<Burst> burst = next_burst(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      if (burst && burst->rescan) {
        return true;
      }
    }
    return false;
  }

  // Takes bursts until every path of `wanted` has been named; returns the paths named.
  std::set<std::string> collect(const std::set<std::string>& wanted) {
    std::set<std::string> named;
    const auto until = std::chrono::steady_clock::now() + kEventWait;
    while (!std::includes(named.begin(), named.end(), wanted.begin(), wanted.end()) &&
           std::chrono::steady_clock::now() < until) {
      std::optional<Burst> burst = next_burst(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      if (burst) {
        named.insert(burst->paths.begin(), burst->paths.end());
      }
    }
    return named;
  }

  // Waits until the latest mode reported is `mode`.
  bool wait_mode(WatchMode mode) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kEventWait,
                             [&] { return !modes_.empty() && modes_.back() == mode; });
  }

  std::vector<WatchMode> modes() {
    std::lock_guard lock(mutex_);
    return modes_;
  }
  int burst_count() {
    std::lock_guard lock(mutex_);
    return burst_count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Burst> bursts_;
  std::vector<WatchMode> modes_;
  int burst_count_ = 0;
};

// What one file held when each burst was told, read inside the callback: what a page reloaded
// by that burst would get. "(missing)" when the file was not there.
class ContentAtBurst {
 public:
  ContentAtBurst(std::filesystem::path file, std::function<void(const Burst&)> then)
      : file_(std::move(file)), then_(std::move(then)) {}
  std::function<void(const Burst&)> on_burst() {
    return [this](const Burst& burst) {
      std::ifstream in(file_, std::ios::binary);
      std::string content = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(missing)";
      {
        std::lock_guard lock(mutex_);
        contents_.push_back(std::move(content));
      }
      then_(burst);
    };
  }
  std::vector<std::string> contents() {
    std::lock_guard lock(mutex_);
    return contents_;
  }

 private:
  const std::filesystem::path file_;
  const std::function<void(const Burst&)> then_;
  std::mutex mutex_;
  std::vector<std::string> contents_;
};

// Options under which only the rule tells bursts apart, not a loaded machine's pauses: a short
// quiet that any pause of a test exceeds, the longer one longer than any of them.
inline WatchOptions rule_options() {
  WatchOptions options;
  options.quiet = std::chrono::milliseconds(20);
  options.busy_quiet = std::chrono::milliseconds(3000);
  options.longest = std::chrono::seconds(60);
  return options;
}

// A quiet long enough that one save (write, then close) is one burst on a loaded machine.
inline WatchOptions test_options() {
  WatchOptions options;
  options.quiet = std::chrono::milliseconds(300);
  options.longest = std::chrono::milliseconds(5000);
  options.poll_interval = std::chrono::milliseconds(200);
  return options;
}

inline bool under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Wine's ReadDirectoryChangesW watches only the folders it saw made after a watch began, not
// those that were there before, and a removed folder that is watched stays until the watch lets
// go. A test of `what` needs one of these: under wine it says so and checks that polling covers
// the case instead. Returns the mode the watch is to report.
inline WatchMode live_unless_wine(WatchOptions& options, std::string_view what) {
  if (!under_wine()) {
    return WatchMode::live;
  }
  std::cout << "[wine] " << what << ": wine raises no event for it; checked by polling"
            << std::endl;
  options.notification_untrusted = [](const std::filesystem::path&) { return true; };
  return WatchMode::polling;
}

inline std::vector<std::string> paths(std::initializer_list<std::string_view> list) {
  std::vector<std::string> out(list.begin(), list.end());
  return out;
}

}  // namespace tollamo::watch::testing_support
