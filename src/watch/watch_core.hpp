// The watcher's shared rules, on its strand: the table of watched roots and their subscribers,
// how each root is watched (the system's notification, polling, or looking for a missing root),
// and the collection of changes into bursts.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "watch/folder_watcher.hpp"
#include "watch/native_watch.hpp"
#include "watch/subscriber.hpp"
#include "watch/tree_snapshot.hpp"

namespace tollamo::watch::detail {

class Core final : public NativeSink, public std::enable_shared_from_this<Core> {
 public:
  Core(boost::asio::any_io_executor executor, WatchOptions options);
  ~Core() override;

  const Strand& strand() const { return strand_; }

  // Any thread: every subscriber made, so the watcher can stop them all when it goes.
  void enrol(const std::shared_ptr<Subscriber>& subscriber);
  std::vector<std::shared_ptr<Subscriber>> enrolled();

  // On the strand.
  void subscribe(const std::shared_ptr<Subscriber>& subscriber);
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  void shutdown();

  void native_change(RootId root, std::string relative, ChangeKind kind) override;
  void native_lost_track(RootId root) override;
  void native_root_gone(RootId root) override;
  void native_cannot_watch(RootId root) override;

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { native, polling, missing };

  struct Root {
    Root(RootId id, std::filesystem::path path, const Strand& strand)
        : id(id), path(std::move(path)), poll_timer(strand), burst_timer(strand) {}
    const RootId id;
    const std::filesystem::path path;
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    State state = State::missing;
    std::optional<WatchMode> mode;
    std::optional<TreeSnapshot> snapshot;  // polling only
    // Polling scans, and the checks for a missing root; armed only in those states.
    boost::asio::steady_timer poll_timer;
    std::uint64_t poll_round = 0;  // a handler of an earlier arming does nothing
    // The burst being collected; the timer runs only while there is one.
    std::set<std::string> pending;
    bool rescan = false;
    bool capped = false;  // more paths than a burst keeps: rescan, and no more paths kept
    bool collecting = false;
    // What holds the burst open longer: paths still being written (until their close), paths
    // removed and not back (a save half done), changes whose writer may not be done.
    std::set<std::string> writing;
    std::set<std::string> gone;
    bool unsure = false;
    Clock::time_point first;
    Clock::time_point last;
    Clock::time_point due;  // what the burst timer waits for
    boost::asio::steady_timer burst_timer;
  };

  Root* find(RootId id);
  void start(Root& root);
  void begin_polling(Root& root);
  void become_missing(Root& root);
  void arm_poll(Root& root);
  void poll(RootId id, std::uint64_t round);
  void set_mode(Root& root, WatchMode mode);
  void note_change(Root& root, std::string relative, ChangeKind kind);
  void note_rescan(Root& root);
  void touch(Root& root);
  Clock::time_point burst_end(const Root& root) const;
  void arm_burst(Root& root, Clock::time_point at);
  void burst_due(RootId id);
  bool untrusted(const std::filesystem::path& root) const;

  const WatchOptions options_;
  const Strand strand_;
  std::shared_ptr<NativeWatch> native_;  // made on first use, with this object's weak pointer
  bool shut_down_ = false;
  RootId next_id_ = 1;
  std::map<std::filesystem::path, std::unique_ptr<Root>> by_path_;
  std::unordered_map<RootId, Root*> by_id_;

  std::mutex enrolled_mutex_;
  std::vector<std::weak_ptr<Subscriber>> enrolled_;  // guarded by enrolled_mutex_
};

}  // namespace tollamo::watch::detail
