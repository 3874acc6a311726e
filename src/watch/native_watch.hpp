// The system's part of watching: the change notification of each platform behind one small
// interface, so the watcher's rules (bursts, ignored names, polling, a folder that goes and
// comes back) are shared. native_watch_posix.cpp holds inotify, native_watch_win.cpp
// ReadDirectoryChangesW. Everything here runs on the watcher's strand.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "watch/folder_watcher.hpp"

namespace tollamo::watch::detail {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
using RootId = std::uint64_t;

// What an event says of the path it names, so a burst can tell a file still being written, or
// gone for a moment in the middle of a save, from one that is in place.
enum class ChangeKind {
  placed,   // in place: renamed in, its attributes changed, a folder made or found
  writing,  // created or written to, and its writer has not closed it yet
  closed,   // its writer closed it after writing
  gone,     // removed or renamed away
  unsure,   // changed, and the system does not say whether its writer is done
};

// What a native watch reports, on the strand. None of these may call back into the native
// watch: it is in the middle of its own work.
class NativeSink {
 public:
  virtual ~NativeSink() = default;
  // A path below the root (relative, '/'-separated, UTF-8) changed; it may be an ignored one.
  virtual void native_change(RootId root, std::string relative, ChangeKind kind) = 0;
  // Events were lost (the queue overflowed); the native watch has rewatched the root already.
  virtual void native_lost_track(RootId root) = 0;
  // The root itself went (removed, renamed, unmounted); its watch is dropped already.
  virtual void native_root_gone(RootId root) = 0;
  // The root can no longer be watched (the system's watch limit); its watch is dropped already.
  virtual void native_cannot_watch(RootId root) = 0;
};

class NativeWatch {
 public:
  virtual ~NativeWatch() = default;
  enum class Start { live, cannot_watch, root_missing };
  // Starts the watch of `root` and what is below it. On `cannot_watch` and `root_missing`
  // nothing of it is kept.
  virtual Start add_root(RootId id, const std::filesystem::path& root) = 0;
  // Ends the watch of a root that add_root started; unknown ids are fine.
  virtual void remove_root(RootId id) = 0;
  // Ends every watch and every pending wait, so nothing holds the sink any more.
  virtual void shutdown() = 0;

 protected:
  // Watches a root again after events were lost, and tells `sink` how that went.
  void rewatch(NativeSink& sink, RootId id, const std::filesystem::path& root) {
    switch (add_root(id, root)) {
      case Start::live:
        sink.native_lost_track(id);
        break;
      case Start::cannot_watch:
        sink.native_cannot_watch(id);
        break;
      case Start::root_missing:
        sink.native_root_gone(id);
        break;
    }
  }
};

// The platform's watch. `sink` is locked for as long as a wait is pending, so the watcher
// lives until shutdown() ends the waits.
std::shared_ptr<NativeWatch> make_native_watch(Strand strand, std::weak_ptr<NativeSink> sink,
                                               const WatchOptions& options);

// Whether changes below `root` can happen without an event: FUSE, network and overlay file
// systems on Linux, network drives on Windows.
bool notification_untrusted(const std::filesystem::path& root);

#ifndef _WIN32
// Whether a file system of this statfs type (f_type) can change without an event: changes made
// by another machine or below a stacked file system's layers raise none here.
bool untrusted_file_system_type(std::uint64_t type);
#endif

}  // namespace tollamo::watch::detail
