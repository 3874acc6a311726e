// The authority's folder on POSIX: a 0700 folder, an flock on a lock file, files made with
// O_EXCL, a key file refused unless it is the user's own and closed to everyone else.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "config/system_text.hpp"
#include "config/utf8_path.hpp"
#include "tls/key_files.hpp"
#include "tls/texts.hpp"

namespace tollamo::tls::platform {
namespace {

// Must be called straight after the failing call, since a later one such as close may change
// errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

config::Error failure(const char* text, const std::filesystem::path& path, std::error_code ec) {
  return config::Error{text + config::path_to_utf8(path) + "：" + config::system_text(ec)};
}

// Owns the descriptor. An flock belongs to the open file, and lock_folder opens the file anew on
// each call, so two threads of one process exclude each other as well.
class PosixLock final : public FolderLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  ~PosixLock() override { ::close(fd_); }  // closing releases the flock

 private:
  int fd_;
};

// A new directory entry may be lost in a power cut until its folder is synced too. Failures are
// ignored, as the file is already in place under its name.
void sync_folder_of(const std::filesystem::path& path) {
  const int fd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

config::Result<void> prepare_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) {
    return failure(texts::kFolderFailed, folder, ec);
  }
  // Only the last folder is made with 0700; its parents get the usual permissions. EEXIST is
  // normal on later runs, but the name may then belong to something other than a folder, so stat
  // checks next.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return failure(texts::kFolderFailed, folder, last_error());
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    return failure(texts::kFolderFailed, folder, last_error());
  }
  if (!S_ISDIR(st.st_mode)) {
    return failure(texts::kFolderFailed, folder, std::make_error_code(std::errc::not_a_directory));
  }
  // A folder made by an older umask or by hand is closed now; the key file is checked anyway.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(folder.c_str(), 0700) != 0) {
    return failure(texts::kFolderFailed, folder, last_error());
  }
  return {};
}

config::Result<std::unique_ptr<FolderLock>> lock_folder(const std::filesystem::path& lock_file) {
  // O_CLOEXEC keeps the descriptor out of programs this process starts, which would otherwise hold
  // the lock on after it is released here. O_NOFOLLOW refuses a symbolic link in the lock file's
  // place.
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return failure(texts::kLockFailed, lock_file, last_error());
  }
  // A signal can interrupt the wait, which then starts again.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const std::error_code ec = last_error();
      ::close(fd);
      return failure(texts::kLockFailed, lock_file, ec);
    }
  }
  return std::unique_ptr<FolderLock>(std::make_unique<PosixLock>(fd));
}

std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes,
                               bool private_key) {
  const mode_t mode = private_key ? 0600 : 0644;
  // O_EXCL fails when the name is taken. That return comes before the unlink below, so a file made
  // by someone else is never removed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    return last_error();
  }
  std::error_code ec;
  if (::fchmod(fd, mode) != 0) {  // the umask may have taken bits the certificate wants
    ec = last_error();
  }
  // write may take only part: if 4096 of 10000 bytes go out, the next round offers the remaining
  // 5904. An interrupted call leaves `ec` unset and is repeated; another error ends the loop.
  while (!ec && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno != EINTR) {
        ec = last_error();
      }
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!ec && ::fsync(fd) != 0) {
    ec = last_error();
  }
  // close can report a write error that came late. An earlier error is kept, as it is nearer the
  // cause.
  if (::close(fd) != 0 && !ec) {
    ec = last_error();
  }
  if (ec) {
    ::unlink(path.c_str());
  }
  return ec;
}

// The checks use the opened descriptor, not the path, so the file examined is the file read even
// if the name is changed in between.
config::Result<std::string> read_key_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return failure(texts::kReadFailed, path, last_error());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::error_code ec = last_error();
    ::close(fd);
    return failure(texts::kReadFailed, path, ec);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return config::Error{texts::kKeyDamaged + config::path_to_utf8(path)};
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    return config::Error{texts::kKeyNotOwned + config::path_to_utf8(path)};
  }
  // 0600 passes; 0640 is refused for its group read bit. Execute bits are not considered.
  if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
    ::close(fd);
    return config::Error{texts::kKeyOpenToOthers + config::path_to_utf8(path)};
  }
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const std::error_code ec = last_error();
      ::close(fd);
      return failure(texts::kReadFailed, path, ec);
    }
    if (n == 0) {
      break;
    }
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// An existing `to` without `replace` gives EEXIST in the system category, which compares equal to
// errc::file_exists. For a moment between link and unlink the file has both names.
std::error_code publish(const std::filesystem::path& from, const std::filesystem::path& to,
                        bool replace) {
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return last_error();
    }
  } else {
    // link() never replaces: of two processes publishing at once, one gets EEXIST.
    if (::link(from.c_str(), to.c_str()) != 0) {
      return last_error();
    }
    ::unlink(from.c_str());
  }
  sync_folder_of(to);
  return {};
}

std::string user_name() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name) {
    return found->pw_name;
  }
  // Reached when the user database has no entry or no name for this user.
  const char* env = std::getenv("USER");
  return env ? env : "";
}

std::string host_name() {
  char name[256] = {};
  // One byte is held back because gethostname need not terminate a name it cuts short; the last
  // byte stays zero.
  if (::gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

}  // namespace tollamo::tls::platform
