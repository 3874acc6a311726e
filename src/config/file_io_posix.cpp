// Whole-file reads, durable file writes with open/write/fsync, folder creation, the replacing
// rename, and folder syncs after a rename.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "config/platform.hpp"

namespace tollamo::config::platform {
namespace {

// Implements the file operations behind loading and saving on POSIX systems, reporting each
// failure as a returned error code. The system-call wrappers take that code from errno, which must
// be read right after the failing call, before a later close can overwrite it. A save uses them in
// order: create the folder, write and sync a temporary file, rename it over the target, then sync
// the folder.
std::error_code last_error() {
  return {errno, std::system_category()};
}

}  // namespace

std::error_code read_file(const std::filesystem::path& path, std::string& content) {
  content.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return last_error();
  }
  std::error_code failure;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so the read is simply repeated.
      if (errno == EINTR) {
        continue;
      }
      failure = last_error();
      // Content keeps what was read before the failure, so callers must check the returned code
      // before using it.
      break;
    }
    if (n == 0) {
      break;
    }
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return failure;
}

std::error_code write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return last_error();
  }
  std::error_code failure;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      failure = last_error();
      break;
    }
    // A write may take only part of the data; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Without the sync a crash soon after the rename can leave an empty or partial file in place
  // of the old list.
  if (!failure && ::fsync(fd) != 0) {
    failure = last_error();
  }
  // Close can report a late write error, but an earlier failure takes precedence because it is the
  // cause.
  if (::close(fd) != 0 && !failure) {
    failure = last_error();
  }
  return failure;
}

std::error_code create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return ec;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The rename swaps the name atomically, so a reader opening the target finds either the old file
  // or the new one.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return last_error();
  }
  return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return last_error();
  }
  std::error_code failure;
  if (::fsync(fd) != 0) {
    failure = last_error();
  }
  ::close(fd);
  return failure;
}

}  // namespace tollamo::config::platform
