// Where the server list lives on disk, and how it is loaded and replaced atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "config/result.hpp"
#include "config/server_config.hpp"

namespace tollamo::config {

// <profile folder>/.httpserver-manager/config.json (the profile folder being "." when it cannot
// be found), recomputed on every call; never fails.
std::filesystem::path config_file_path();

// The stored list, or an empty list on any failure. Silent.
std::vector<ServerConfig> load_servers(const std::filesystem::path& path);

// Replaces the file through config.json.tmp and a rename (5 tries, then a direct write).
// The new text reaches stable storage before it replaces the old file. An existing file that
// does not read as a list is first copied to config.json.bak; when that copy cannot be made the
// save fails and leaves the file alone. The caller holds the list lock for the whole call,
// including the retry pauses (up to 900 ms). Error texts are shown to the user.
Result<void> save_servers(const std::filesystem::path& path,
                          const std::vector<ServerConfig>& servers);

namespace detail {

// Makes config_file_path use `folder` as the profile folder, until called with nothing. Only
// for tests: on Windows no environment variable moves the profile folder, and a test must never
// touch the user's real config file.
void override_profile_folder(std::optional<std::filesystem::path> folder);

}  // namespace detail
}  // namespace tollamo::config
