// Whole-file reads, durable file writes (WriteFile and FlushFileBuffers), folder creation and
// the replacing rename (MoveFileExW) with wide-character Win32 calls, so every failure carries
// a Win32 code for its message.
#include <windows.h>

#include <algorithm>

#include "config/platform.hpp"

namespace tollamo::config::platform {
namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Closes the handle when the scope ends; the result of the close is checked where it matters.
struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    }
  }
};

}  // namespace

std::error_code create_folders(const std::filesystem::path& folder) {
  if (CreateDirectoryW(folder.c_str(), nullptr)) {
    return {};
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    // Fine when it is a folder; a file in the way keeps the error.
    return is_folder(folder) ? std::error_code{} : std::error_code(error, std::system_category());
  }
  const std::filesystem::path parent = folder.parent_path();
  if (error != ERROR_PATH_NOT_FOUND || parent.empty() || parent == folder) {
    return {static_cast<int>(error), std::system_category()};
  }
  if (const auto failed = create_folders(parent)) {
    return failed;
  }
  if (CreateDirectoryW(folder.c_str(), nullptr) ||
      (GetLastError() == ERROR_ALREADY_EXISTS && is_folder(folder))) {
    return {};
  }
  return last_error();
}

std::error_code read_file(const std::filesystem::path& path, std::string& content) {
  content.clear();
  // Share everything: another program writing or replacing the file must not be refused
  // because of this read.
  Handle file{CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.h, chunk, sizeof chunk, &n, nullptr)) {
      return last_error();
    }
    if (n == 0) {
      return {};
    }
    content.append(chunk, n);
  }
}

std::error_code write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  std::error_code failure;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data(), chunk, &n, nullptr)) {
      failure = last_error();
      break;
    }
    bytes.remove_prefix(n);
  }
  // Without the flush a crash soon after the rename can leave an empty or partial file in
  // place of the old list.
  if (!failure && !FlushFileBuffers(h)) {
    failure = last_error();
  }
  if (!CloseHandle(h) && !failure) {
    failure = last_error();
  }
  return failure;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Write-through: the call returns once the new name is on disk, which is what a folder sync
  // does elsewhere.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  return {};
}

std::error_code sync_folder(const std::filesystem::path&) {
  return {};  // the rename was written through already
}

}  // namespace tollamo::config::platform
