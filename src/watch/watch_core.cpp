#include "watch/watch_core.hpp"

#include <algorithm>
#include <system_error>

#include "config/utf8.hpp"
#include "watch/ignored_names.hpp"

namespace tollamo::watch::detail {

namespace {

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

Core::Core(boost::asio::any_io_executor executor, WatchOptions options)
    : options_(std::move(options)), strand_(boost::asio::make_strand(std::move(executor))) {}

Core::~Core() {
  if (native_) {
    native_->shutdown();
  }
}

void Core::enrol(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(enrolled_mutex_);
  // Keeps the list near the number of live subscribers.
  if (enrolled_.size() >= 64 && (enrolled_.size() & (enrolled_.size() - 1)) == 0) {
    std::erase_if(enrolled_, [](const auto& weak) { return weak.expired(); });
  }
  enrolled_.push_back(subscriber);
}

std::vector<std::shared_ptr<Subscriber>> Core::enrolled() {
  std::lock_guard lock(enrolled_mutex_);
  std::vector<std::shared_ptr<Subscriber>> live;
  for (const auto& weak : enrolled_) {
    if (auto subscriber = weak.lock()) {
      live.push_back(std::move(subscriber));
    }
  }
  return live;
}

void Core::subscribe(const std::shared_ptr<Subscriber>& subscriber) {
  if (shut_down_) {
    return;
  }
  if (auto it = by_path_.find(subscriber->root); it != by_path_.end()) {
    Root& root = *it->second;
    root.subscribers.push_back(subscriber);
    if (root.mode) {
      subscriber->mode(*root.mode);
    }
    return;
  }
  auto owned = std::make_unique<Root>(next_id_++, subscriber->root, strand_);
  Root& root = *owned;
  by_id_[root.id] = &root;
  by_path_.emplace(root.path, std::move(owned));
  root.subscribers.push_back(subscriber);
  start(root);
}

void Core::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  auto it = by_path_.find(subscriber->root);
  if (it == by_path_.end()) {
    return;
  }
  Root& root = *it->second;
  std::erase(root.subscribers, subscriber);
  if (!root.subscribers.empty()) {
    return;
  }
  if (root.state == State::native && native_) {
    native_->remove_root(root.id);
  }
  by_id_.erase(root.id);
  by_path_.erase(it);  // its timers go with it, and their pending waits end
}

void Core::shutdown() {
  shut_down_ = true;
  if (native_) {
    native_->shutdown();
  }
  by_id_.clear();
  by_path_.clear();
}

Core::Root* Core::find(RootId id) {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

bool Core::untrusted(const std::filesystem::path& root) const {
  return options_.notification_untrusted ? options_.notification_untrusted(root)
                                         : notification_untrusted(root);
}

void Core::start(Root& root) {
  if (!is_folder(root.path)) {
    become_missing(root);
    return;
  }
  if (untrusted(root.path)) {
    begin_polling(root);
    return;
  }
  if (!native_) {
    native_ = make_native_watch(strand_, std::weak_ptr<NativeSink>(weak_from_this()), options_);
  }
  switch (native_->add_root(root.id, root.path)) {
    case NativeWatch::Start::live:
      root.state = State::native;
      root.snapshot.reset();
      root.poll_timer.cancel();
      ++root.poll_round;
      set_mode(root, WatchMode::live);
      break;
    case NativeWatch::Start::cannot_watch:
      begin_polling(root);
      break;
    case NativeWatch::Start::root_missing:
      become_missing(root);
      break;
  }
}

void Core::begin_polling(Root& root) {
  root.state = State::polling;
  root.snapshot = TreeSnapshot::scan(root.path, options_.poll_entry_limit);
  set_mode(root, WatchMode::polling);
  arm_poll(root);
}

void Core::become_missing(Root& root) {
  root.state = State::missing;
  root.snapshot.reset();
  // Looked for about once a second, which is polling too.
  set_mode(root, WatchMode::polling);
  arm_poll(root);
}

void Core::arm_poll(Root& root) {
  const std::uint64_t round = ++root.poll_round;
  root.poll_timer.expires_after(options_.poll_interval);
  root.poll_timer.async_wait(
      [self = shared_from_this(), id = root.id, round](const boost::system::error_code& ec) {
        if (!ec) {
          self->poll(id, round);
        }
      });
}

void Core::poll(RootId id, std::uint64_t round) {
  Root* root = find(id);
  if (root == nullptr || root->poll_round != round) {
    return;
  }
  if (root->state == State::missing) {
    if (!is_folder(root->path)) {
      arm_poll(*root);
      return;
    }
    start(*root);
    note_rescan(*root);  // back: whatever it holds now is new to whoever looks at it
    return;
  }
  if (root->state != State::polling) {
    return;
  }
  if (!is_folder(root->path)) {
    become_missing(*root);
    note_rescan(*root);
    return;
  }
  TreeSnapshot now = TreeSnapshot::scan(root->path, options_.poll_entry_limit);
  for (std::string& path : now.changes_since(*root->snapshot)) {
    note_change(*root, std::move(path), ChangeKind::unsure);  // a scan sees no writer
  }
  root->snapshot = std::move(now);
  arm_poll(*root);
}

void Core::set_mode(Root& root, WatchMode mode) {
  if (root.mode == mode) {
    return;
  }
  root.mode = mode;
  const std::vector<std::shared_ptr<Subscriber>> subscribers = root.subscribers;
  for (const auto& subscriber : subscribers) {
    subscriber->mode(mode);
  }
}

void Core::native_change(RootId id, std::string relative, ChangeKind kind) {
  if (Root* root = find(id)) {
    note_change(*root, std::move(relative), kind);
  }
}

void Core::native_lost_track(RootId id) {
  if (Root* root = find(id)) {
    note_rescan(*root);
  }
}

void Core::native_root_gone(RootId id) {
  if (Root* root = find(id)) {
    become_missing(*root);
    note_rescan(*root);
  }
}

void Core::native_cannot_watch(RootId id) {
  if (Root* root = find(id)) {
    // What changed between the last event and the first scan is unknown.
    begin_polling(*root);
    note_rescan(*root);
  }
}

void Core::note_change(Root& root, std::string relative, ChangeKind kind) {
  if (relative.empty() || is_ignored_path(relative)) {
    return;
  }
  // Names are bytes on Linux; what a burst carries is text.
  relative = config::as_valid_utf8(std::move(relative));
  switch (kind) {
    case ChangeKind::writing:
      root.gone.erase(relative);
      if (root.writing.size() < options_.burst_path_limit) {
        root.writing.insert(relative);
      } else {
        root.unsure = true;  // too many open at once to follow: the longer quiet instead
      }
      break;
    case ChangeKind::closed:
      root.gone.erase(relative);
      root.writing.erase(relative);
      break;
    case ChangeKind::gone:
      root.writing.erase(relative);
      if (root.gone.size() < options_.burst_path_limit) {
        root.gone.insert(relative);
      } else {
        root.unsure = true;
      }
      break;
    case ChangeKind::placed:
      root.gone.erase(relative);
      break;
    case ChangeKind::unsure:
      root.unsure = true;
      break;
  }
  if (!root.capped) {
    if (root.pending.size() >= options_.burst_path_limit && !root.pending.contains(relative)) {
      // Too many to keep: the burst says only that something changed.
      root.pending.clear();
      root.capped = true;
      root.rescan = true;
    } else {
      root.pending.insert(std::move(relative));
    }
  }
  touch(root);
}

void Core::note_rescan(Root& root) {
  root.rescan = true;
  touch(root);
}

void Core::touch(Root& root) {
  const Clock::time_point now = Clock::now();
  root.last = now;
  if (!root.collecting) {
    root.collecting = true;
    root.first = now;
    arm_burst(root, burst_end(root));
    return;
  }
  // Later changes mostly move the end later, which burst_due finds when the wait ends; a close
  // or a file back in place can bring it nearer.
  if (const Clock::time_point end = burst_end(root); end < root.due) {
    arm_burst(root, end);
  }
}

// One saved file, whole and in place, is told after the short quiet: that is the save a user
// waits on. Anything more (several paths, as a checkout or a copy writes them; a path gone and
// not back, as in the middle of an editor's backup dance; a change whose writer may not be
// done) waits for the longer quiet, so what follows a short pause is still the same burst. A
// file open for writing holds the burst until it is closed. Never past `longest`.
Core::Clock::time_point Core::burst_end(const Root& root) const {
  const Clock::time_point cap = root.first + options_.longest;
  if (!root.writing.empty()) {
    return cap;
  }
  const bool one_whole_file =
      root.pending.size() <= 1 && !root.rescan && root.gone.empty() && !root.unsure;
  const std::chrono::milliseconds quiet =
      one_whole_file ? options_.quiet : std::max(options_.quiet, options_.busy_quiet);
  return std::min(cap, root.last + quiet);
}

void Core::arm_burst(Root& root, Clock::time_point at) {
  root.due = at;
  root.burst_timer.expires_at(at);
  root.burst_timer.async_wait(
      [self = shared_from_this(), id = root.id](const boost::system::error_code& ec) {
        if (!ec) {
          self->burst_due(id);
        }
      });
}

void Core::burst_due(RootId id) {
  Root* root = find(id);
  if (root == nullptr || !root->collecting) {
    return;
  }
  // A change during the wait moves the end, and the wait goes on until then.
  const Clock::time_point end = burst_end(*root);
  if (Clock::now() < end) {
    arm_burst(*root, end);
    return;
  }
  Burst burst;
  burst.paths.assign(std::make_move_iterator(root->pending.begin()),
                     std::make_move_iterator(root->pending.end()));
  burst.rescan = root->rescan;
  root->pending.clear();
  root->rescan = false;
  root->capped = false;
  root->writing.clear();  // still open past `longest`: its close starts the next burst
  root->gone.clear();
  root->unsure = false;
  root->collecting = false;
  const std::vector<std::shared_ptr<Subscriber>> subscribers = root->subscribers;
  for (const auto& subscriber : subscribers) {
    subscriber->burst(burst);
  }
}

}  // namespace tollamo::watch::detail
