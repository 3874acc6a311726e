// src/watch, watching folders for changes: one watcher for the whole process learns of changes
// below each watched folder from the system's change notification (inotify on Linux,
// ReadDirectoryChangesW on Windows) on an event loop it is given, leaves out hidden, dependency
// and editor temporary names, and hands the rest on in bursts: a run of changes ends after a
// short quiet, longer when it looks like more is to come. Where the system will not watch a folder
// (its watch limit reached) or cannot be trusted to tell (network and stacked file systems) it
// compares stat scans of the tree about once a second instead, and says which of the two it does;
// when events were lost it rescans and says so. It knows nothing of sockets, HTTP, pages or the
// manager: a folder in, relative paths out.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tollamo::watch {

// How a watch learns of changes: the system tells it, or it compares scans. Users see the two
// as "实时" and "轮询".
enum class WatchMode { live, polling };

struct Burst {
  // Changed paths relative to the watched folder: UTF-8, '/'-separated, sorted, unique; never
  // the folder's own path. A folder that appeared is named, and so is everything found in it.
  std::vector<std::string> paths;
  // The watcher lost track (the event queue overflowed, the folder went or came back, it
  // switched to scanning, or more paths changed than a burst keeps) and rescanned: treat as
  // "something changed". `paths` then holds at most part of what changed.
  bool rescan = false;
};

struct WatchOptions {
  // A burst of one file, closed by its writer and in place, ends after `quiet`. One of several
  // paths, or with a path removed and not back, or whose writer may not be done (Windows,
  // polling), ends after `busy_quiet` (at least `quiet`). A file still open for writing holds
  // its burst until it is closed. Every burst ends `longest` after its first change.
  std::chrono::milliseconds quiet{40};
  std::chrono::milliseconds busy_quiet{120};
  std::chrono::milliseconds longest{1000};
  // Between the end of one scan and the start of the next, in polling mode, and between checks
  // for a watched folder that is missing.
  std::chrono::milliseconds poll_interval{1000};
  // Entries one scan of a tree visits at most (files and folders); changes past them go unseen.
  std::size_t poll_entry_limit = 200000;
  // Paths one burst keeps; past them it becomes a rescan burst, so memory stays bounded when a
  // checkout rewrites a whole tree.
  std::size_t burst_path_limit = 10000;

  // Test seams; the defaults are the real system.
  // When it returns true for a folder, the system's watch of it fails as when the system's
  // limit of watches is reached (ENOSPC from inotify_add_watch on Linux).
  std::function<bool(const std::filesystem::path& folder)> refuse_watch;
  // Whether changes below a watched folder may happen without an event (FUSE, network and
  // overlay file systems); empty: ask the system.
  std::function<bool(const std::filesystem::path& root)> notification_untrusted;
  // Bytes of the buffer the system fills with events (Windows: ReadDirectoryChangesW's; Linux
  // reads through a fixed buffer and ignores it). A tiny one makes every read overflow.
  std::size_t event_buffer_bytes = 64 * 1024;
};

namespace detail {
class Core;
struct Subscriber;
}  // namespace detail

// One for the whole process. Everything it does, it does on a strand of the executor given,
// including the walk of a tree when its watch starts and the scans of polling mode (each some
// tens of milliseconds for 10,000 files), so give it a loop that may spend that long on the
// file system. The executor's context must outlive the watcher: the system's watches are let
// go on it just after the watcher is destroyed (or with the context, if it stops first).
class FolderWatcher {
 public:
  explicit FolderWatcher(boost::asio::any_io_executor executor, WatchOptions options = {});
  // Stops every watch: no callback starts after it returns, and one running on another thread
  // has finished. Any thread, also from inside a callback.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Holds one watch. Destroying or resetting it (from any thread, also from inside one of its
  // callbacks) stops the watch: no callback of it starts after that returns, and one running
  // on another thread has finished (so a callback must not wait for the thread destroying its
  // subscription).
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { reset(); }
    void reset();
    explicit operator bool() const { return subscriber_ != nullptr; }

   private:
    friend class FolderWatcher;
    explicit Subscription(std::shared_ptr<detail::Subscriber> subscriber)
        : subscriber_(std::move(subscriber)) {}
    std::shared_ptr<detail::Subscriber> subscriber_;
  };

  // Any thread. Watches `root` (and everything below it) until the Subscription goes; several
  // subscriptions of one folder share its watch. Callbacks run on the executor, one at a time
  // per watcher, and must not throw: on_mode once when watching starts and again whenever the
  // mode changes (a missing folder is looked for by polling); on_burst once per burst. A root
  // that does not exist yet, or that goes away, is watched from the moment it (re)appears,
  // with a rescan burst then.
  Subscription watch(const std::filesystem::path& root, std::function<void(const Burst&)> on_burst,
                     std::function<void(WatchMode)> on_mode);

 private:
  std::shared_ptr<detail::Core> core_;
};

}  // namespace tollamo::watch
