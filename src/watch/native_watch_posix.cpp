// inotify: one descriptor for the process, read on the watcher's strand through Asio, and one
// watch per folder. A folder that appears is watched and then listed, so what was written in it
// before its watch existed is reported too. Folders of several roots may be the same folder
// (nested or repeated roots): the system gives one watch per folder, so every watch keeps the
// list of (root, folder) it stands for and is removed when the last of them lets go.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "watch/ignored_names.hpp"
#include "watch/native_watch.hpp"

namespace tollamo::watch::detail {

namespace {

constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                  IN_ONLYDIR | IN_EXCL_UNLINK;

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + '/' + name;
}

struct Child {
  std::string name;
  bool folder;
};

// A folder's entries, types from the listing where it tells them.
std::vector<Child> list_children(const std::filesystem::path& folder) {
  std::vector<Child> children;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return children;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
      continue;
    }
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      is_folder = S_ISDIR(st.st_mode);
    }
    children.push_back(Child{name, is_folder});
  }
  ::closedir(dir);
  return children;
}

class InotifyWatch final : public NativeWatch, public std::enable_shared_from_this<InotifyWatch> {
 public:
  InotifyWatch(Strand strand, std::weak_ptr<NativeSink> sink, const WatchOptions& options)
      : strand_(std::move(strand)),
        sink_(std::move(sink)),
        refuse_(options.refuse_watch),
        buffer_(new char[kBufferBytes]) {}

  Start add_root(RootId id, const std::filesystem::path& root) override {
    if (!open()) {
      return Start::cannot_watch;  // no inotify instance left for this user
    }
    Root& r = roots_[id];
    r.path = root;
    const Walk walk = watch_tree(id, r, std::string(), nullptr);
    if (walk == Walk::ok) {
      return Start::live;
    }
    release_all(id);
    return walk == Walk::limit ? Start::cannot_watch : Start::root_missing;
  }

  void remove_root(RootId id) override { release_all(id); }

  void shutdown() override {
    sink_.reset();
    if (stream_) {
      boost::system::error_code ignored;
      stream_->close(ignored);  // ends the pending wait, closes the descriptor
      stream_.reset();
    }
    by_wd_.clear();
    roots_.clear();
  }

 private:
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  struct Use {
    RootId root;
    std::string folder;  // relative to the root; "" is the root
  };
  struct Root {
    std::filesystem::path path;
    std::map<std::string, int> folders;  // relative folder -> watch descriptor
  };
  enum class Walk { ok, limit, root_missing };

  bool open() {
    if (stream_) {
      return true;
    }
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    stream_.emplace(strand_, fd);
    wait();
    return true;
  }

  void wait() {
    std::shared_ptr<NativeSink> sink = sink_.lock();
    if (!sink || !stream_) {
      return;
    }
    stream_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                        [self = shared_from_this(), sink](const boost::system::error_code& ec) {
                          if (!ec) {
                            self->read(*sink);
                          }
                        });
  }

  int add_watch(const std::filesystem::path& folder, bool is_root) {
    if (refuse_ && refuse_(folder)) {
      errno = ENOSPC;
      return -1;
    }
    // The root may be a symbolic link to the folder served; below it, links are not followed.
    return ::inotify_add_watch(stream_->native_handle(), folder.c_str(),
                               kEvents | (is_root ? 0 : IN_DONT_FOLLOW));
  }

  // Watches `folder` (relative) of root `id` and every folder below it. With a sink, every
  // entry found is reported as changed: it appeared before its folder's watch could say so.
  Walk watch_tree(RootId id, Root& root, const std::string& folder, NativeSink* sink) {
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
      const std::string relative = std::move(pending.back());
      pending.pop_back();
      const std::filesystem::path path = relative.empty() ? root.path : root.path / relative;
      const int wd = add_watch(path, relative.empty());
      if (wd < 0) {
        if (errno == ENOSPC) {
          return Walk::limit;
        }
        if (relative.empty()) {
          return errno == ENOENT || errno == ENOTDIR ? Walk::root_missing : Walk::limit;
        }
        continue;  // gone again, or not readable: nothing to serve from it either
      }
      keep(id, root, relative, wd);
      for (Child& child : list_children(path)) {
        if (is_ignored_name(child.name)) {
          continue;
        }
        std::string child_path = join(relative, child.name);
        if (sink != nullptr) {
          sink->native_change(id, child_path, ChangeKind::placed);
        }
        if (child.folder) {
          pending.push_back(std::move(child_path));
        }
      }
    }
    return Walk::ok;
  }

  void keep(RootId id, Root& root, const std::string& folder, int wd) {
    auto [it, added] = root.folders.emplace(folder, wd);
    if (!added) {
      if (it->second == wd) {
        return;
      }
      forget(id, it->first, it->second, true);  // a folder of that name that was replaced
      it->second = wd;
    }
    by_wd_[wd].push_back(Use{id, folder});
  }

  // Drops one use of a watch; the last use removes the watch unless the system did already.
  void forget(RootId id, const std::string& folder, int wd, bool remove_watch) {
    auto it = by_wd_.find(wd);
    if (it == by_wd_.end()) {
      return;
    }
    std::erase_if(it->second, [&](const Use& u) { return u.root == id && u.folder == folder; });
    if (it->second.empty()) {
      by_wd_.erase(it);
      if (remove_watch && stream_) {
        ::inotify_rm_watch(stream_->native_handle(), wd);
      }
    }
  }

  // Lets go of `folder` and every folder below it.
  void release(RootId id, Root& root, const std::string& folder) {
    if (auto it = root.folders.find(folder); it != root.folders.end()) {
      forget(id, it->first, it->second, true);
      root.folders.erase(it);
    }
    const std::string below = folder + '/';
    auto it = root.folders.lower_bound(below);
    while (it != root.folders.end() && it->first.compare(0, below.size(), below) == 0) {
      forget(id, it->first, it->second, true);
      it = root.folders.erase(it);
    }
  }

  void release_all(RootId id) {
    auto it = roots_.find(id);
    if (it == roots_.end()) {
      return;
    }
    for (const auto& [folder, wd] : it->second.folders) {
      forget(id, folder, wd, true);
    }
    roots_.erase(it);
  }

  void read(NativeSink& sink) {
    for (;;) {
      const ssize_t n = ::read(stream_->native_handle(), buffer_.get(), kBufferBytes);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;  // EAGAIN: read everything there was
      }
      for (ssize_t at = 0; at < n;) {
        inotify_event event;
        std::memcpy(&event, buffer_.get() + at, sizeof event);
        const char* name = buffer_.get() + at + sizeof event;
        handle(event, event.len > 0 ? std::string(name) : std::string(), sink);
        if (!stream_) {
          return;  // shut down meanwhile
        }
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    wait();
  }

  void handle(const inotify_event& event, const std::string& name, NativeSink& sink) {
    if (event.mask & IN_Q_OVERFLOW) {
      rewatch_all(sink);
      return;
    }
    auto found = by_wd_.find(event.wd);
    if (found == by_wd_.end()) {
      return;  // a watch let go of already
    }
    const std::vector<Use> uses = found->second;  // handling changes the table
    for (const Use& use : uses) {
      auto root_it = roots_.find(use.root);
      if (root_it == roots_.end()) {
        continue;
      }
      Root& root = root_it->second;
      if (event.mask & IN_IGNORED) {
        // The system removed the watch: the folder is gone.
        if (auto it = root.folders.find(use.folder);
            it != root.folders.end() && it->second == event.wd) {
          root.folders.erase(it);
        }
        forget(use.root, use.folder, event.wd, false);
        if (use.folder.empty()) {
          root_gone(use.root, sink);
        }
        continue;
      }
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        if (use.folder.empty()) {
          root_gone(use.root, sink);
        }
        continue;  // a folder below: its parent's event names it
      }
      if (name.empty() || is_ignored_name(name)) {
        continue;
      }
      const std::string path = join(use.folder, name);
      sink.native_change(use.root, path, kind_of(event.mask, root.path / path));
      if (!(event.mask & IN_ISDIR)) {
        continue;
      }
      if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
        release(use.root, root, path);
      }
      if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (watch_tree(use.root, root, path, &sink) == Walk::limit) {
          release_all(use.root);
          sink.native_cannot_watch(use.root);
        }
      }
    }
  }

  // What an event says of its path. A file made is being written until its writer closes it;
  // anything else made (a link, a folder) is whole at once.
  static ChangeKind kind_of(std::uint32_t mask, const std::filesystem::path& path) {
    if (mask & IN_CLOSE_WRITE) {
      return ChangeKind::closed;
    }
    if (mask & (IN_DELETE | IN_MOVED_FROM)) {
      return ChangeKind::gone;
    }
    if (mask & IN_MODIFY) {
      return ChangeKind::writing;
    }
    if ((mask & IN_CREATE) && !(mask & IN_ISDIR)) {
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        return ChangeKind::writing;
      }
    }
    return ChangeKind::placed;
  }

  void root_gone(RootId id, NativeSink& sink) {
    release_all(id);
    sink.native_root_gone(id);
  }

  // The queue overflowed: which folders exist now is unknown, so every root is watched anew.
  void rewatch_all(NativeSink& sink) {
    std::vector<std::pair<RootId, std::filesystem::path>> all;
    for (const auto& [id, root] : roots_) {
      all.emplace_back(id, root.path);
    }
    for (const auto& [id, path] : all) {
      release_all(id);
    }
    for (const auto& [id, path] : all) {
      rewatch(sink, id, path);
    }
  }

  Strand strand_;
  std::weak_ptr<NativeSink> sink_;
  std::function<bool(const std::filesystem::path&)> refuse_;
  std::unique_ptr<char[]> buffer_;
  std::optional<boost::asio::posix::stream_descriptor> stream_;
  std::unordered_map<int, std::vector<Use>> by_wd_;
  std::map<RootId, Root> roots_;
};

}  // namespace

std::shared_ptr<NativeWatch> make_native_watch(Strand strand, std::weak_ptr<NativeSink> sink,
                                               const WatchOptions& options) {
  return std::make_shared<InotifyWatch>(std::move(strand), std::move(sink), options);
}

}  // namespace tollamo::watch::detail
