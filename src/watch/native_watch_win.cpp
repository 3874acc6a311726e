// ReadDirectoryChangesW: one recursive read per root, overlapped, its completion waited for
// through an event on the watcher's strand (Asio's object_handle), so no thread of its own.
// The folder is opened with every share mode, so the user can still rename or delete it. A
// rename or removal of the watched folder itself raises nothing inside it, so a second,
// shallow read on its parent listens for its name.
#include <windows.h>

#include <algorithm>
#include <boost/asio/windows/object_handle.hpp>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "watch/ignored_names.hpp"
#include "watch/native_watch.hpp"
#include "watch/tree_snapshot.hpp"

namespace tollamo::watch::detail {

namespace {

constexpr DWORD kTreeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                              FILE_NOTIFY_CHANGE_CREATION;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Change {
  DWORD action;
  std::wstring name;  // relative to the folder read, '\\'-separated
};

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

// One folder's overlapped ReadDirectoryChangesW, issued again after every completion.
class DirectoryReader : public std::enable_shared_from_this<DirectoryReader> {
 public:
  enum class Outcome { changes, overflow, failed };
  using Deliver = std::function<void(NativeSink&, Outcome, const std::vector<Change>&)>;

  DirectoryReader(const Strand& strand, HANDLE folder, HANDLE event, bool subtree, DWORD filter,
                  std::size_t buffer_bytes, std::weak_ptr<NativeSink> sink, Deliver deliver)
      : folder_(folder),
        event_(strand, event),
        subtree_(subtree),
        filter_(filter),
        buffer_((std::max<std::size_t>(buffer_bytes, 1) + 3) / 4),
        sink_(std::move(sink)),
        deliver_(std::move(deliver)) {}

  // The reader of `folder`, reading already; nothing when the folder cannot be opened or read
  // (GetLastError() tells why).
  static std::shared_ptr<DirectoryReader> open(const Strand& strand,
                                               const std::filesystem::path& folder, bool subtree,
                                               DWORD filter, std::size_t buffer_bytes,
                                               std::weak_ptr<NativeSink> sink, Deliver deliver) {
    HANDLE handle =
        CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return nullptr;
    }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      SetLastError(error);
      return nullptr;
    }
    auto reader = std::make_shared<DirectoryReader>(
        strand, handle, event, subtree, filter, buffer_bytes, std::move(sink), std::move(deliver));
    if (!reader->issue()) {
      return nullptr;  // its destructor closes both handles
    }
    reader->wait();
    return reader;
  }

  ~DirectoryReader() {
    if (pending_) {
      // The system writes into the buffer until the read ends: wait for that before freeing.
      CancelIoEx(folder_, &overlapped_);
      DWORD bytes = 0;
      GetOverlappedResult(folder_, &overlapped_, &bytes, TRUE);
    }
    CloseHandle(folder_);
  }

  // No delivery after this; the read is cancelled and the reader goes once it has ended.
  void stop() {
    stopped_ = true;
    if (pending_) {
      CancelIoEx(folder_, &overlapped_);
    }
  }

  HANDLE handle() const { return folder_; }

 private:
  bool issue() {
    ResetEvent(event_.native_handle());
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.native_handle();
    if (!ReadDirectoryChangesW(folder_, buffer_.data(), static_cast<DWORD>(buffer_.size() * 4),
                               subtree_, filter_, nullptr, &overlapped_, nullptr)) {
      return false;
    }
    pending_ = true;
    return true;
  }

  void wait() {
    std::shared_ptr<NativeSink> sink = sink_.lock();
    if (!sink) {
      return;
    }
    event_.async_wait([self = shared_from_this(), sink](const boost::system::error_code& ec) {
      if (!ec) {
        self->completed(*sink);
      }
    });
  }

  void completed(NativeSink& sink) {
    DWORD bytes = 0;
    const BOOL ok = GetOverlappedResult(folder_, &overlapped_, &bytes, FALSE);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && error == ERROR_IO_INCOMPLETE) {
      wait();
      return;
    }
    pending_ = false;
    if (stopped_) {
      return;
    }
    std::vector<Change> changes;
    Outcome outcome = Outcome::changes;
    if (ok && bytes > 0) {
      parse(bytes, changes);
    } else if (ok || error == ERROR_NOTIFY_ENUM_DIR) {
      outcome = Outcome::overflow;  // more changes than the buffer held: they are lost
    } else {
      outcome = Outcome::failed;
    }
    // Read again before handing on, so nothing that happens meanwhile is missed.
    if (outcome != Outcome::failed) {
      if (issue()) {
        wait();
      } else {
        outcome = Outcome::failed;
      }
    }
    deliver_(sink, outcome, changes);
  }

  void parse(DWORD bytes, std::vector<Change>& changes) const {
    const char* base = reinterpret_cast<const char*>(buffer_.data());
    for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
      FILE_NOTIFY_INFORMATION info;
      std::memcpy(&info, base + at, sizeof info);
      const char* name = base + at + offsetof(FILE_NOTIFY_INFORMATION, FileName);
      std::wstring text(info.FileNameLength / sizeof(wchar_t), L'\0');
      std::memcpy(text.data(), name, info.FileNameLength);
      changes.push_back(Change{info.Action, std::move(text)});
      if (info.NextEntryOffset == 0) {
        break;
      }
      at += info.NextEntryOffset;
    }
  }

  HANDLE folder_;
  boost::asio::windows::object_handle event_;
  OVERLAPPED overlapped_{};
  const bool subtree_;
  const DWORD filter_;
  std::vector<DWORD> buffer_;  // DWORD-aligned, as the system wants it
  std::weak_ptr<NativeSink> sink_;
  Deliver deliver_;
  bool pending_ = false;
  bool stopped_ = false;
};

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
    sink.native_change(id, relative);
    if ((change.action == FILE_ACTION_ADDED || change.action == FILE_ACTION_RENAMED_NEW_NAME) &&
        is_folder(path)) {
      // A folder moved in whole raises one event; what it holds is new too.
      for (const std::string& inside : TreeSnapshot::scan(path, scan_limit_).paths()) {
        sink.native_change(id, relative + '/' + inside);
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
