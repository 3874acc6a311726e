// The steps of save_servers that a test must be able to replace: the rename, which the file
// system of a test cannot always be made to refuse while still accepting a direct write, and
// the sleep between attempts, which a test records instead of waiting for.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "config/result.hpp"
#include "config/server_config.hpp"

namespace tollamo::config::detail {

struct SaveSteps {
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The platform's replacing rename and a blocking sleep of the calling thread.
SaveSteps real_save_steps();

// save_servers with the given steps.
Result<void> save_servers(const std::filesystem::path& path,
                          const std::vector<ServerConfig>& servers, const SaveSteps& steps);

}  // namespace tollamo::config::detail
