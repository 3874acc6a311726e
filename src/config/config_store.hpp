// Where the server list lives on disk, and how it is loaded and replaced atomically.
#pragma once

#include <filesystem>
#include <vector>

#include "config/result.hpp"
#include "config/server_config.hpp"

namespace tollamo::config {

// <home>/.httpserver-manager/config.json, recomputed on every call; never fails.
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

}  // namespace tollamo::config
