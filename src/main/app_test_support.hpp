// Test harness for the commands: a temporary profile folder (so the real config file lands in
// a scratch folder), a runtime, a FakeShell, the App and the program's command table, and one
// ordered log of every event and every answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_store.hpp"
#include "config/scoped_profile_folder.hpp"
#include "config/utf8_path.hpp"
#include "main/app.hpp"
#include "main/command_table.hpp"
#include "main/fake_shell.hpp"
#include "main/runtime.hpp"
#include "manager/status_event.hpp"

namespace tollamo::app::testing {

// A fresh folder as the profile folder (HOME on Linux) for the lifetime of the object.
using TempHome = config::testing::ScopedProfileFolder;

struct Answer {
  bool ok = false;
  std::string text;  // JSON on success, the error text otherwise
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class AppHarness {
 public:
  explicit AppHarness(std::vector<config::ServerConfig> servers = {}, bool inline_posts = true)
      : shell_(inline_posts), app_(shell_, runtime_, std::move(servers)) {
    add_registry_commands(table_);
    add_utility_commands(table_);
    add_certificate_commands(table_);
    for (const auto event : {manager::kStatusChanged, manager::kConfigChanged}) {
      app_.listen(std::string(event), [this, event](const std::string& payload) {
        if (event == manager::kConfigChanged) {
          log("config-changed");
        } else if (auto e = manager::status_event_from_json(payload)) {
          log(e->status + " " + e->id + " " + std::to_string(e->port) + " " + e->detail);
        }
      });
    }
  }
  ~AppHarness() { call("stop_all"); }

  // Runs a command and waits (bounded) for its answer, which is also logged as "answer".
  Answer call(const std::string& name, const std::string& args_json = "{}") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    table_.dispatch(app_, name, args_json, [this, promise](bool ok, std::string text) {
      log(ok ? "answer" : "answer error");
      promise->set_value({ok, std::move(text)});
    });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return {false, "timeout"};
    }
    return future.get();
  }

  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }

  App& app() { return app_; }
  FakeShell& shell() { return shell_; }
  CommandTable& table() { return table_; }
  std::filesystem::path config_file() const { return config::config_file_path(); }

 private:
  void log(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }

  Runtime runtime_{2};
  FakeShell shell_;
  App app_;
  CommandTable table_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

// The output of a shell command line built from fixed parts and the test's own file names
// only; nothing when it cannot run or exits with a failure.
inline std::optional<std::string> run_command(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
    out.append(buffer, n);
  }
  if (pclose(pipe) != 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tollamo::app::testing
