// The operating-system side of the authority's folder, one small function each: the private
// folder, the lock that makes creation one process's job, files created only when new, the key
// file's protection (a private file on POSIX, a DPAPI blob for the user on Windows), and the
// names of this user and machine. POSIX forms in key_files_posix.cpp, Windows in _win.cpp.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "config/result.hpp"

namespace tollamo::tls::platform {

// Creates `folder` (and missing parents) and makes it the user's own (0700 on POSIX).
config::Result<void> prepare_private_folder(const std::filesystem::path& folder);

// Held while the authority is looked at or made: one process (or thread) at a time.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
};
// Blocks until the lock on `lock_file` (created when missing) is this caller's.
config::Result<std::unique_ptr<FolderLock>> lock_folder(const std::filesystem::path& lock_file);

// Creates `path`, which must not exist yet, with `bytes`, synced to storage. `private_key`:
// only the user may read it (POSIX: mode 0600; Windows: `bytes` are stored encrypted for the
// user with DPAPI).
std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes,
                               bool private_key);

// The key file's bytes as write_new_file was given them. Refused with the user's text when
// another user could read or change the file (POSIX), it is not the user's, or it cannot be
// decrypted for this user (Windows).
config::Result<std::string> read_key_file(const std::filesystem::path& path);

// Renames `from` to `to`. `replace` false: fails with errc::file_exists when `to` exists, so
// an authority already there is never overwritten.
std::error_code publish(const std::filesystem::path& from, const std::filesystem::path& to,
                        bool replace);

// The login name of this process's user and this machine's host name, UTF-8; empty when the
// system does not say.
std::string user_name();
std::string host_name();

}  // namespace tollamo::tls::platform
