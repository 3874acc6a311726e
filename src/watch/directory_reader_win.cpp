#include "watch/directory_reader_win.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tollamo::watch::detail {

DirectoryReader::DirectoryReader(const Strand& strand, HANDLE folder, HANDLE event, bool subtree,
                                 DWORD filter, std::size_t buffer_bytes,
                                 std::weak_ptr<NativeSink> sink, Deliver deliver)
    : folder_(folder),
      event_(strand, event),
      subtree_(subtree),
      filter_(filter),
      buffer_((std::max<std::size_t>(buffer_bytes, 1) + 3) / 4),
      sink_(std::move(sink)),
      deliver_(std::move(deliver)) {}

std::shared_ptr<DirectoryReader> DirectoryReader::open(
    const Strand& strand, const std::filesystem::path& folder, bool subtree, DWORD filter,
    std::size_t buffer_bytes, std::weak_ptr<NativeSink> sink, Deliver deliver) {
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
    const DWORD error = GetLastError();
    reader.reset();  // closes both handles
    SetLastError(error);
    return nullptr;
  }
  reader->wait();
  return reader;
}

DirectoryReader::~DirectoryReader() {
  if (pending_) {
    // The system writes into the buffer until the read ends: wait for that before freeing.
    CancelIoEx(folder_, &overlapped_);
    DWORD bytes = 0;
    GetOverlappedResult(folder_, &overlapped_, &bytes, TRUE);
  }
  CloseHandle(folder_);
}

void DirectoryReader::stop() {
  stopped_ = true;
  if (pending_) {
    CancelIoEx(folder_, &overlapped_);
  }
}

bool DirectoryReader::issue() {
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

void DirectoryReader::wait() {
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

void DirectoryReader::completed(NativeSink& sink) {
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

void DirectoryReader::parse(DWORD bytes, std::vector<Change>& changes) const {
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

}  // namespace tollamo::watch::detail
