// Location of the config file, loading it, and replacing it safely.
#include "config/config_store.hpp"

#include <mutex>
#include <string>
#include <thread>

#include "config/platform.hpp"
#include "config/save_steps.hpp"
#include "config/system_text.hpp"
#include "config/texts.hpp"

namespace tollamo::config {
namespace {

constexpr int kRenameAttempts = 5;
constexpr std::chrono::milliseconds kRetryStep{60};

std::mutex override_mutex;
std::optional<std::filesystem::path> profile_override;  // guarded by override_mutex

std::filesystem::path home_folder() {
  {
    std::lock_guard lock(override_mutex);
    if (profile_override) {
      return *profile_override;
    }
  }
  if (auto home = platform::profile_folder()) {
    return *home;
  }
  return ".";
}

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
  std::filesystem::path result = path;
  result += suffix;
  return result;
}

// A file that exists but does not hold a readable list was loaded as an empty list; replacing
// it would lose whatever the user had in it. Keep a copy beside it first, and refuse to replace
// it when even that copy cannot be made.
Result<void> back_up_unreadable(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return {};  // missing, or something no rename can replace
  }
  std::string content;
  if (const auto failed = platform::read_file(path, content)) {
    return Error{texts::kBackupFailedPrefix + system_text(failed)};
  }
  if (read_config_file(content)) {
    return {};
  }
  if (const auto failed = platform::write_file_synced(with_suffix(path, ".bak"), content)) {
    return Error{texts::kBackupFailedPrefix + system_text(failed)};
  }
  return {};
}

}  // namespace

std::filesystem::path config_file_path() {
  return home_folder() / ".httpserver-manager" / "config.json";
}

std::vector<ServerConfig> load_servers(const std::filesystem::path& path) {
  try {
    std::string content;
    if (platform::read_file(path, content)) {
      return {};
    }
    auto servers = read_config_file(content);
    return servers ? std::move(*servers) : std::vector<ServerConfig>{};
  } catch (const std::exception&) {
    return {};  // out of memory on a huge file: still just an empty list
  }
}

Result<void> save_servers(const std::filesystem::path& path,
                          const std::vector<ServerConfig>& servers) {
  return detail::save_servers(path, servers, detail::real_save_steps());
}

namespace detail {

void override_profile_folder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(override_mutex);
  profile_override = std::move(folder);
}

SaveSteps real_save_steps() {
  return SaveSteps{
      .rename = [](const std::filesystem::path& from,
                   const std::filesystem::path& to) { return platform::replace_file(from, to); },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
}

Result<void> save_servers(const std::filesystem::path& path,
                          const std::vector<ServerConfig>& servers, const SaveSteps& steps) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    if (const auto failed = platform::create_folders(folder)) {
      return Error{system_text(failed)};
    }
  }
  const std::string bytes = write_config_file(servers);
  std::filesystem::path tmp = path;
  tmp.replace_extension(".json.tmp");
  if (platform::write_file_synced(tmp, bytes)) {
    return Error{texts::kTempWriteFailed};
  }
  if (auto kept = back_up_unreadable(path); !kept) {
    return kept;
  }
  const std::filesystem::path sync_target = folder.empty() ? "." : folder;

  // Rename over the old file so a crash leaves the old list or the new one, never half. Another
  // program may hold the file briefly, so retry with growing pauses before giving up on it.
  std::error_code rename_error;
  for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
    rename_error = steps.rename(tmp, path);
    if (!rename_error) {
      // The rename is only durable once the folder entry is; a failure here cannot be undone
      // and the new list is in place, so it is not reported.
      (void)platform::sync_folder(sync_target);
      return {};
    }
    steps.sleep(kRetryStep * attempt);
  }

  // Last resort: overwrite in place. Not atomic, but better than keeping a stale list.
  if (const auto write_error = platform::write_file_synced(path, bytes)) {
    return Error{texts::kReplaceFailedStart + system_text(rename_error) +
                 texts::kReplaceFailedMiddle + system_text(write_error)};
  }
  (void)platform::sync_folder(sync_target);
  std::error_code ignored;
  std::filesystem::remove(tmp, ignored);
  return {};
}

}  // namespace detail
}  // namespace tollamo::config
