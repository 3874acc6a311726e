#include "main/selftest.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config_store.hpp"
#include "config/scoped_profile_folder.hpp"
#include "main/app.hpp"
#include "main/command_table.hpp"
#include "main/fake_shell.hpp"
#include "main/runtime.hpp"

namespace tollamo::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& tag) {
  const fs::path dir =
      fs::temp_directory_path() /
      ("tollamo-" + tag + "-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  return dir;
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

config::ServerConfig record(std::string id) {
  config::ServerConfig cfg;
  cfg.id = std::move(id);
  cfg.name = "站点 " + cfg.id;
  cfg.root_dir = "/srv";
  return cfg;
}

TEST(CheckOrder, ComparesTheStoredIdsWithTheExpectedOnes) {
  const fs::path dir = fresh_dir("order");
  const fs::path stored = dir / "config.json";
  write_file(stored, config::write_config_file({record("a1"), record("b2"), record("c3")}));
  const fs::path garbage = dir / "garbage.json";
  write_file(garbage, "{\"version\": 1, \"servers\": [");
  const fs::path missing = dir / "missing.json";

  struct Case {
    const char* name;
    fs::path file;
    std::vector<std::string> ids;
    std::string answer;
  };
  const Case cases[] = {
      {"same order", stored, {"a1", "b2", "c3"}, "一致 ✓（磁盘顺序=[a1,b2,c3]）"},
      {"other order", stored, {"c3", "b2", "a1"}, "不一致 ✗（磁盘=[a1,b2,c3]，期望=[c3,b2,a1]）"},
      {"prefix only", stored, {"a1", "b2"}, "不一致 ✗（磁盘=[a1,b2,c3]，期望=[a1,b2]）"},
      {"missing file", missing, {"x"}, "不一致 ✗（磁盘=[]，期望=[x]）"},
      {"missing file, no ids", missing, {}, "一致 ✓（磁盘顺序=[]）"},
      {"unreadable file", garbage, {}, "一致 ✓（磁盘顺序=[]）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_order_text(c.file, c.ids), c.answer);
  }
  fs::remove_all(dir);
}

// The three commands through the real table, with the profile folder in a temporary folder.
class SelftestCommands : public ::testing::Test {
 protected:
  void SetUp() override { add_selftest_commands(table_); }
  void TearDown() override { runtime_.stop(); }

  struct Answer {
    bool ok = false;
    std::string text;
  };
  Answer call(const std::string& name, const std::string& args) {
    std::optional<Answer> answer;
    table_.dispatch(app_, name, args, [&](bool ok, std::string text) {
      answer = Answer{ok, std::move(text)};
    });
    EXPECT_TRUE(answer.has_value()) << name << " did not answer on delivery";
    return answer.value_or(Answer{});
  }

  config::testing::ScopedProfileFolder home_folder_;
  FakeShell shell_;
  Runtime runtime_{1};
  App app_{shell_, runtime_, {}};
  CommandTable table_;
};

TEST_F(SelftestCommands, ReportWritesOnePrefixedLine) {
  testing::internal::CaptureStdout();
  const Answer answer = call("selftest_report", R"({"line":"list_servers: OK，返回 0 个 server"})");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(out, "[selftest] list_servers: OK，返回 0 个 server\n");

  testing::internal::CaptureStdout();
  const Answer bad = call("selftest_report", R"({"line":7})");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("line"), std::string::npos);
}

TEST_F(SelftestCommands, DoneWritesTheEndLineAndQuitsWithZero) {
  testing::internal::CaptureStdout();
  const Answer answer = call("selftest_done", "{}");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[selftest] === 自检结束 ===\n");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(shell_.quit_statuses(), std::vector<int>{0});
}

TEST_F(SelftestCommands, CheckOrderReadsTheFileInTheHomeFolderAfresh) {
  write_file(config::config_file_path(), config::write_config_file({record("b2"), record("a1")}));
  testing::internal::CaptureStdout();
  const Answer same = call("selftest_check_order", R"({"ids":["b2","a1"]})");
  const Answer other = call("selftest_check_order", R"({"ids":["a1","b2"]})");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // prints nothing
  EXPECT_TRUE(same.ok);
  EXPECT_EQ(same.text, "\"一致 ✓（磁盘顺序=[b2,a1]）\"");
  EXPECT_EQ(other.text, "\"不一致 ✗（磁盘=[b2,a1]，期望=[a1,b2]）\"");

  EXPECT_FALSE(call("selftest_check_order", R"({"ids":"a1"})").ok);
  EXPECT_FALSE(call("selftest_check_order", "{}").ok);
}

// The tasks on a real runtime with a fake window; the page delays are shortened.
class SelftestTask : public ::testing::Test {
 protected:
  void TearDown() override { runtime_.stop(); }

  std::vector<std::string> run(boost::asio::awaitable<void> task) {
    auto done =
        boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future);
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
    std::lock_guard lock(mutex_);
    return lines_;
  }

  LineSink sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }

  const SelftestTiming fast_{10ms, 10ms, 10ms, 3};
  FakeShell shell_{false};  // posted tasks wait for the "UI thread" below
  Runtime runtime_{2};
  App app_{shell_, runtime_, {}};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::jthread ui_{[this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      shell_.wait_for_posted(1, 20ms);
      shell_.run_posted();
    }
  }};
};

TEST_F(SelftestTask, BridgeTestInjectsTheWriteFlagAndTheScript) {
  const auto lines = run(selftest_bridge_task(app_, true, fast_, sink()));
  EXPECT_EQ(lines, std::vector<std::string>{"[selftest] 开始检查 WebView 桥接链路…（含写盘校验）"});
  const auto scripts = shell_.scripts();
  ASSERT_EQ(scripts.size(), 3u);  // evaluated again in case the page was still being replaced
  EXPECT_EQ(scripts[0].rfind("window.__SELFTEST_WRITE = true;\n", 0), 0u);
  EXPECT_EQ(scripts[1], scripts[0]);
  EXPECT_TRUE(shell_.quit_statuses().empty());

  lines_.clear();
  const auto read_only = run(selftest_bridge_task(app_, false, fast_, sink()));
  EXPECT_EQ(read_only, std::vector<std::string>{
                           "[selftest] 开始检查 WebView 桥接链路…（只读模式，不写配置）"});
  EXPECT_EQ(shell_.scripts().back().rfind("window.__SELFTEST_WRITE = false;\n", 0), 0u);
}

TEST_F(SelftestTask, BridgeTestWithoutMainWindowQuitsWithOne) {
  shell_.set_main_window(false);
  const auto lines = run(selftest_bridge_task(app_, false, fast_, sink()));
  EXPECT_EQ(lines, std::vector<std::string>{"[selftest] 未找到主窗口，无法自检"});
  EXPECT_EQ(shell_.quit_statuses(), std::vector<int>{1});
  EXPECT_TRUE(shell_.scripts().empty());
}

TEST_F(SelftestTask, PickerAndDragTestsPrintTheirStartLine) {
  EXPECT_EQ(run(selftest_dialog_task(app_, fast_, sink())),
            std::vector<std::string>{"[selftest] 调用 pick_dir，观察原生对话框是否出现…"});
  lines_.clear();
  EXPECT_EQ(run(selftest_dnd_task(app_, fast_, sink())),
            std::vector<std::string>{
                "[selftest] 模拟指针拖拽（按下 → 移动 → 松手），验证排序交互（不写盘）…"});
  const auto scripts = shell_.scripts();
  ASSERT_EQ(scripts.size(), 6u);
  EXPECT_NE(scripts[0].find("'pick_dir'"), std::string::npos);
  EXPECT_NE(scripts[3].find("persistOrder"), std::string::npos);
  EXPECT_TRUE(shell_.quit_statuses().empty());
}

TEST_F(SelftestTask, PickerAndDragTestsDoNothingWithoutMainWindow) {
  shell_.set_main_window(false);
  EXPECT_TRUE(run(selftest_dialog_task(app_, fast_, sink())).empty());
  EXPECT_TRUE(run(selftest_dnd_task(app_, fast_, sink())).empty());
  EXPECT_TRUE(shell_.scripts().empty());
  EXPECT_TRUE(shell_.quit_statuses().empty());
}

}  // namespace
}  // namespace tollamo::app
