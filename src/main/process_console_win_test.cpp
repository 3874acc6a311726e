#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "config/utf8_path.hpp"
#include "main/process_console.hpp"

namespace tollamo::app {
namespace {

namespace fs = std::filesystem;

TEST(ProcessConsole, GivesTheWorkingFolderInUtf8) {
  const fs::path before = fs::current_path();
  const std::string name = "工作目录-" + std::to_string(std::random_device{}());
  const fs::path folder = fs::temp_directory_path() / config::path_from_utf8(name);
  fs::create_directories(folder);
  fs::current_path(folder);
  const std::string seen = current_directory();
  fs::current_path(before);
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(config::path_from_utf8(seen), folder, ec)) << seen;
  EXPECT_NE(seen.find(name), std::string::npos) << seen;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tollamo::app
