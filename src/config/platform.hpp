// The operating-system calls of the config store, one small function each, so the store itself
// stays portable. The POSIX forms live in the *_posix.cpp files, the Windows forms in *_win.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tollamo::config::platform {

// The folder the config folder goes in: on Windows the user's profile folder from the known-
// folder service; elsewhere HOME, or the home folder in the password database when HOME is
// unset or empty. Nothing when the lookup fails.
std::optional<std::filesystem::path> profile_folder();

#ifndef _WIN32
// The current user's home folder as the password database records it, or nothing when the
// lookup fails or gives an empty folder.
std::optional<std::filesystem::path> password_database_home();
#endif

// Creates `folder` and every missing parent; folders that exist already are fine. A file in
// the way is an error.
std::error_code create_folders(const std::filesystem::path& folder);

// Reads the whole file into `content`.
std::error_code read_file(const std::filesystem::path& path, std::string& content);

// Writes `bytes` to `path` (created or truncated) and forces them to stable storage before
// returning. Returns the first failure (opening, writing, syncing or closing).
std::error_code write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` onto `to` in one step, replacing an existing `to`.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Forces the entries of `folder` to stable storage, so a rename into it survives a crash.
std::error_code sync_folder(const std::filesystem::path& folder);

}  // namespace tollamo::config::platform
