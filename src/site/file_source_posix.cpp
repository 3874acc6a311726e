#include <fcntl.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "site/file_source.hpp"

namespace tollamo::site {

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
                      nanoseconds(st.st_ctim)};
}

}  // namespace

// A NUL ends the name the system sees: the call would act on a shorter, other path.
bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

EntryStatus probe_path(const std::filesystem::path& path) {
  struct stat st;
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0) {
    return {};
  }
  if (S_ISDIR(st.st_mode)) {
    return {EntryKind::folder, identity_of(st)};
  }
  if (S_ISREG(st.st_mode)) {
    return {EntryKind::regular, identity_of(st)};
  }
  return {EntryKind::other, {}};
}

std::optional<FileSource> FileSource::open_regular(const std::filesystem::path& path) {
  if (has_nul(path)) {
    return std::nullopt;
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return FileSource(fd, identity_of(st));
}

bool FileSource::may_stay_open() const {
#ifdef __linux__
  struct statfs fs;
  if (::fstatfs(static_cast<int>(handle_), &fs) != 0) {
    return false;
  }
  // Local disk and memory file systems: every read and write goes through the one page cache.
  // Overlays are left out, since a write to a lower file copies it up to another one.
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case MSDOS_SUPER_MAGIC:  // FAT through the kernel's own driver
    case EXFAT_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
#else
  return false;
#endif
}

FileSource::FileSource(FileSource&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), identity_(other.identity_) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) {
      ::close(static_cast<int>(handle_));
    }
    handle_ = std::exchange(other.handle_, kNoHandle);
    identity_ = other.identity_;
  }
  return *this;
}

FileSource::~FileSource() {
  if (handle_ != kNoHandle) {
    ::close(static_cast<int>(handle_));
  }
}

std::optional<std::size_t> FileSource::read_at(std::span<char> out, std::uint64_t offset) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(static_cast<int>(handle_), out.data() + done, out.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace tollamo::site
