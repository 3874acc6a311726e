// One folder's ReadDirectoryChangesW, overlapped, its completion waited for through an event on
// the watcher's strand (Asio's object_handle), and issued again after every completion. The
// folder is opened with every share mode, so the user can still rename or delete it.
#pragma once

#include <windows.h>

#include <boost/asio/windows/object_handle.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "watch/native_watch.hpp"

namespace tollamo::watch::detail {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Change {
  DWORD action;
  std::wstring name;  // relative to the folder read, '\\'-separated
};

class DirectoryReader : public std::enable_shared_from_this<DirectoryReader> {
 public:
  enum class Outcome { changes, overflow, failed };
  // On the strand, after each completion; not after stop().
  using Deliver = std::function<void(NativeSink&, Outcome, const std::vector<Change>&)>;

  // The reader of `folder`, reading already; nothing when the folder cannot be opened or read
  // (GetLastError() tells why). `sink` is held while a read is pending.
  static std::shared_ptr<DirectoryReader> open(const Strand& strand,
                                               const std::filesystem::path& folder, bool subtree,
                                               DWORD filter, std::size_t buffer_bytes,
                                               std::weak_ptr<NativeSink> sink, Deliver deliver);

  DirectoryReader(const Strand& strand, HANDLE folder, HANDLE event, bool subtree, DWORD filter,
                  std::size_t buffer_bytes, std::weak_ptr<NativeSink> sink, Deliver deliver);
  ~DirectoryReader();  // waits for a pending read to end (the system writes into the buffer)
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // No delivery after this; the read is cancelled and the reader goes once it has ended.
  void stop();
  HANDLE handle() const { return folder_; }

 private:
  bool issue();
  void wait();
  void completed(NativeSink& sink);
  void parse(DWORD bytes, std::vector<Change>& changes) const;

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

}  // namespace tollamo::watch::detail
