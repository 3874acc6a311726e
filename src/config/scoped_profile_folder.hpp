// For tests: a fresh scratch folder as the profile folder of config_file_path, for the
// lifetime of the object. On POSIX through HOME, the variable the program really reads there;
// on Windows, where the profile folder comes from the known-folder service, through the
// store's test override.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "config/config_store.hpp"
#include "config/utf8_path.hpp"

namespace tollamo::config::testing {

class ScopedProfileFolder {
 public:
  explicit ScopedProfileFolder(const std::string& prefix = "tollamo-home-") {
    path_ = std::filesystem::temp_directory_path() /
            path_from_utf8(prefix + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path_);
#ifdef _WIN32
    detail::override_profile_folder(path_);
#else
    if (const char* old = std::getenv("HOME")) {
      old_ = old;
    }
    setenv("HOME", path_.c_str(), 1);
#endif
  }
  ~ScopedProfileFolder() {
#ifdef _WIN32
    detail::override_profile_folder(std::nullopt);
#else
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
#endif
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedProfileFolder(const ScopedProfileFolder&) = delete;
  ScopedProfileFolder& operator=(const ScopedProfileFolder&) = delete;

  const std::filesystem::path& path() const {
    return path_;
  }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_;
};

}  // namespace tollamo::config::testing
