// Files for the service through wide-character Win32 calls. Paths with a device name in them (CON,
// NUL, COM1, aux.html, ...) are never opened: Windows would open the device, and a serial port or
// the console can block.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "config/utf8_path.hpp"
#include "site/file_source.hpp"
#include "site/name_bytes.hpp"
#include "site/windows_names.hpp"

namespace tollamo::site {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// 100-ns ticks since 1601 to nanoseconds since 1970.
std::int64_t nanoseconds(LARGE_INTEGER ticks) {
  constexpr std::int64_t kEpochDifference = 116'444'736'000'000'000;
  return (ticks.QuadPart - kEpochDifference) * 100;
}

std::int64_t nanoseconds(FILETIME t) {
  LARGE_INTEGER ticks;
  ticks.LowPart = t.dwLowDateTime;
  ticks.HighPart = static_cast<LONG>(t.dwHighDateTime);
  return nanoseconds(ticks);
}

bool names_a_device(const std::filesystem::path& path) {
  for (const auto& part : path.relative_path()) {
    if (is_windows_device_name(name_bytes(part))) {  // never throws, whatever the name holds
      return true;
    }
  }
  return false;
}

struct Info {
  bool folder = false;
  bool disk_file = false;
  FileIdentity identity;
};

std::optional<Info> info_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION by_handle;
  if (!GetFileInformationByHandle(h, &by_handle)) {
    return std::nullopt;
  }
  Info info;
  info.folder = (by_handle.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.disk_file = !info.folder && GetFileType(h) == FILE_TYPE_DISK;
  FileIdentity& id = info.identity;
  id.device = by_handle.dwVolumeSerialNumber;
  id.inode = (std::uint64_t{by_handle.nFileIndexHigh} << 32) | by_handle.nFileIndexLow;
  id.size = (std::uint64_t{by_handle.nFileSizeHigh} << 32) | by_handle.nFileSizeLow;
  id.modified_ns = nanoseconds(by_handle.ftLastWriteTime);
  FILE_BASIC_INFO basic;
  id.changed_ns = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
                      ? nanoseconds(basic.ChangeTime)
                      : id.modified_ns;
  return info;
}

}  // namespace

bool has_nul(const std::filesystem::path& path) {
  return path.native().find(L'\0') != std::wstring::npos;
}

EntryStatus probe_path(const std::filesystem::path& path) {
  if (has_nul(path) || names_a_device(path)) {
    return {};
  }
  // No access asked: attributes only. Backup semantics lets a folder be opened; links are
  // followed.
  const HANDLE h = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return {};
  }
  const std::optional<Info> info = info_of(h);
  CloseHandle(h);
  if (!info) {
    return {};
  }
  if (info->folder) {
    return {EntryKind::folder, {}};
  }
  if (info->disk_file) {
    return {EntryKind::regular, info->identity};
  }
  return {EntryKind::other, {}};
}

std::optional<FileSource> FileSource::open_regular(const std::filesystem::path& path) {
  if (has_nul(path) || names_a_device(path)) {
    return std::nullopt;
  }
  // Shared with every other use: the folder's owner may edit, replace or delete the file while
  // it is being sent.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  const std::optional<Info> info = info_of(h);
  if (!info || !info->disk_file) {
    CloseHandle(h);
    return std::nullopt;
  }
  return FileSource(reinterpret_cast<std::intptr_t>(h), info->identity);
}

// Never: an open file there stops its owner renaming or deleting it and its folder.
bool FileSource::may_stay_open() const {
  return false;
}

FileSource::FileSource(FileSource&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      identity_(other.identity_) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) {
      CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
    handle_ = std::exchange(other.handle_, kNoHandle);
    identity_ = other.identity_;
  }
  return *this;
}

FileSource::~FileSource() {
  if (handle_ != kNoHandle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
}

std::optional<std::size_t> FileSource::read_at(std::span<char> out, std::uint64_t offset) const {
  const auto h = reinterpret_cast<HANDLE>(handle_);
  std::size_t done = 0;
  while (done < out.size()) {
    // The position goes with each read, so reads from several threads do not disturb each
    // other.
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(h, out.data() + done, want, &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) {
        break;
      }
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    done += n;
  }
  return done;
}

}  // namespace tollamo::site
