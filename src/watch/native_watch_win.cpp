// The Windows watch: one recursive directory read per root (directory_reader_win.cpp), with
// no thread of its own. A rename or removal of the watched folder itself raises nothing inside
// it, so a second, shallow read on its parent listens for its name.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "watch/directory_reader_win.hpp"
#include "watch/ignored_names.hpp"
#include "watch/native_watch.hpp"
#include "watch/tree_snapshot.hpp"

namespace tollamo::watch::detail {

namespace {

constexpr DWORD kTreeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                              FILE_NOTIFY_CHANGE_CREATION;

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether `path` names the folder `open` is a handle of (not another one put in its place).
bool names_folder(HANDLE open, const std::filesystem::path& path) {
  HANDLE fresh = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (fresh == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  const bool same = GetFileInformationByHandle(open, &a) && GetFileInformationByHandle(fresh, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(fresh);
  return same;
}

std::string relative_utf8(std::wstring name) {
  std::replace(name.begin(), name.end(), L'\\', L'/');
  return utf8_from_wide(name);
}

class WindowsWatch final : public NativeWatch, public std::enable_shared_from_this<WindowsWatch> {
 public:
  WindowsWatch(Strand strand, std::weak_ptr<NativeSink> sink, const WatchOptions& options)
      : strand_(std::move(strand)),
        sink_(std::move(sink)),
        refuse_(options.refuse_watch),
        buffer_bytes_(options.event_buffer_bytes),
        scan_limit_(options.burst_path_limit) {}

  Start add_root(RootId id, const std::filesystem::path& root) override {
    if (!is_folder(root)) {
      return Start::root_missing;
    }
    if (refuse_ && refuse_(root)) {
      return Start::cannot_watch;
    }
    std::weak_ptr<WindowsWatch> weak = weak_from_this();
    auto tree = DirectoryReader::open(strand_, root, true, kTreeFilter, buffer_bytes_, sink_,
                                      [weak, id](NativeSink& sink, DirectoryReader::Outcome outcome,
                                                 const std::vector<Change>& changes) {
                                        if (auto self = weak.lock()) {
                                          self->tree_read(id, sink, outcome, changes);
                                        }
                                      });
    if (!tree) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Start::root_missing
                                                                            : Start::cannot_watch;
    }
    Root& r = roots_[id];
    r.path = root;
    r.tree = std::move(tree);
    const std::filesystem::path parent = root.parent_path();
    if (root.has_filename() && parent != root) {
      // Without it, a rename of the folder goes unnoticed; the watch works on all the same.
      r.parent = DirectoryReader::open(
          strand_, parent, false, FILE_NOTIFY_CHANGE_DIR_NAME, 16 * 1024, sink_,
          [weak, id](NativeSink& sink, DirectoryReader::Outcome outcome,
                     const std::vector<Change>& changes) {
            if (auto self = weak.lock()) {
              self->parent_read(id, sink, outcome, changes);
            }
          });
    }
    return Start::live;
  }

  void remove_root(RootId id) override {
    auto it = roots_.find(id);
    if (it == roots_.end()) {
      return;
    }
    it->second.stop();
    roots_.erase(it);
  }

  void shutdown() override {
    for (auto& [id, root] : roots_) {
      root.stop();
    }
    roots_.clear();
    sink_.reset();
  }

 private:
  struct Root {
    std::filesystem::path path;
    std::shared_ptr<DirectoryReader> tree;
    std::shared_ptr<DirectoryReader> parent;
    void stop() {
      if (tree) {
        tree->stop();
      }
      if (parent) {
        parent->stop();
      }
    }
  };

  void tree_read(RootId id, NativeSink& sink, DirectoryReader::Outcome outcome,
                 const std::vector<Change>& changes) {
    auto it = roots_.find(id);
    if (it == roots_.end()) {
      return;
    }
    const std::filesystem::path root = it->second.path;
    switch (outcome) {
      case DirectoryReader::Outcome::changes: {
        bool removal = false;
        for (const Change& change : changes) {
          report(id, root, change, sink);
          removal = removal || change.action == FILE_ACTION_REMOVED;
        }
        // A removed folder that is still open stays, pending deletion, until its last handle
        // goes; nothing is raised inside it for that, but it can no longer be opened.
        if (removal && !names_folder(it->second.tree->handle(), root)) {
          remove_root(id);
          sink.native_root_gone(id);
        }
        return;
      }
      case DirectoryReader::Outcome::overflow:
        sink.native_lost_track(id);
        return;
      case DirectoryReader::Outcome::failed:
        break;
    }
    // The read failed: the folder went (a removal leaves it pending deletion while open), or
    // it must be opened anew.
    const bool same = names_folder(it->second.tree->handle(), root);
    remove_root(id);
    if (!same) {
      sink.native_root_gone(id);
      return;
    }
    rewatch(sink, id, root);
  }

  // The system says nothing of handles: a file added or written may still be open for writing.
  static ChangeKind kind_of(DWORD action) {
    switch (action) {
      case FILE_ACTION_REMOVED:
      case FILE_ACTION_RENAMED_OLD_NAME:
        return ChangeKind::gone;
      case FILE_ACTION_RENAMED_NEW_NAME:
        return ChangeKind::placed;
      default:
        return ChangeKind::unsure;
    }
  }

  void report(RootId id, const std::filesystem::path& root, const Change& change,
              NativeSink& sink) {
    const std::string relative = relative_utf8(change.name);
    if (relative.empty() || is_ignored_path(relative)) {
      return;
    }
    const std::filesystem::path path = root / std::filesystem::path(change.name);
    // A folder's own time moves with every entry added to it, which the entry itself names.
    if (change.action == FILE_ACTION_MODIFIED && is_folder(path)) {
      return;
    }
    sink.native_change(id, relative, kind_of(change.action));
    if ((change.action == FILE_ACTION_ADDED || change.action == FILE_ACTION_RENAMED_NEW_NAME) &&
        is_folder(path)) {
      // A folder moved in whole raises one event; what it holds is new too.
      for (const std::string& inside : TreeSnapshot::scan(path, scan_limit_).paths()) {
        sink.native_change(id, relative + '/' + inside, ChangeKind::placed);
      }
    }
  }

  void parent_read(RootId id, NativeSink& sink, DirectoryReader::Outcome outcome,
                   const std::vector<Change>& changes) {
    auto it = roots_.find(id);
    if (it == roots_.end()) {
      return;
    }
    Root& root = it->second;
    bool check = outcome != DirectoryReader::Outcome::changes;
    const std::wstring leaf = root.path.filename().wstring();
    for (const Change& change : changes) {
      check = check ||
              CompareStringOrdinal(change.name.c_str(), -1, leaf.c_str(), -1, TRUE) == CSTR_EQUAL;
    }
    if (outcome == DirectoryReader::Outcome::failed) {
      root.parent->stop();
      root.parent.reset();
    }
    if (check && !names_folder(root.tree->handle(), root.path)) {
      remove_root(id);
      sink.native_root_gone(id);
    }
  }

  Strand strand_;
  std::weak_ptr<NativeSink> sink_;
  std::function<bool(const std::filesystem::path&)> refuse_;
  const std::size_t buffer_bytes_;
  const std::size_t scan_limit_;
  std::map<RootId, Root> roots_;
};

}  // namespace

std::shared_ptr<NativeWatch> make_native_watch(Strand strand, std::weak_ptr<NativeSink> sink,
                                               const WatchOptions& options) {
  return std::make_shared<WindowsWatch>(std::move(strand), std::move(sink), options);
}

bool notification_untrusted(const std::filesystem::path& root) {
  wchar_t volume[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(root.c_str(), volume, MAX_PATH)) {
    return false;
  }
  // Changes another machine makes on a share raise no event here.
  return GetDriveTypeW(volume) == DRIVE_REMOTE;
}

}  // namespace tollamo::watch::detail
