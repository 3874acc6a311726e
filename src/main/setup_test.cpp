#include "main/setup.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "config/config_store.hpp"
#include "config/utf8_path.hpp"
#include "manager/status_event.hpp"
#include "manager/test_support.hpp"

namespace tollamo::app {
namespace {

using namespace std::chrono_literals;

// Records what reaches the page and the tray; UI posts run at once on the caller's thread.
class FakeShell final : public shell::Shell {
 public:
  void emit_to_page(const std::string& event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    if (event == manager::kStatusChanged) {
      if (auto e = manager::status_event_from_json(payload)) {
        statuses_.push_back(*e);
      }
    }
    changed_.notify_all();
  }
  // One task at a time, as on the real shell's UI thread: what a task touches is the UI's alone.
  void post(std::function<void()> task) override {
    std::lock_guard lock(ui_);
    task();
  }
  bool has_main_window() override { return true; }
  void present_main_window() override {}
  void eval_in_page(const std::string&) override {}
  void pick(shell::PickRequest, std::function<void(shell::PickResult)> done) override { done({}); }
  void set_tray_menu(std::vector<shell::MenuEntry> entries) override {
    std::lock_guard lock(mutex_);
    menu_ = std::move(entries);
    changed_.notify_all();
  }
  void open_default(const std::string&) override {}
  void quit(int) override {}

  // Waits (bounded) until `done` holds for the recorded events.
  template <typename Pred>
  bool wait(Pred done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return done(statuses_, menu_); });
  }
  std::vector<manager::StatusEvent> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  std::mutex mutex_;
  std::recursive_mutex ui_;  // a task may post another
  std::condition_variable changed_;
  std::vector<manager::StatusEvent> statuses_;
  std::vector<shell::MenuEntry> menu_;
};

config::ServerConfig entry(std::string id, std::uint16_t port, bool auto_start,
                           const std::filesystem::path& root) {
  config::ServerConfig c;
  c.id = id;
  c.name = "站点" + id;
  c.root_dir = config::path_to_utf8(root);
  c.port = port;
  c.auto_start = auto_start;
  c.created_at = "2024-05-01T08:00:00Z";
  return c;
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tollamo-setup-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    config_ = dir_ / "config.json";
  }
  void TearDown() override {
    runtime_.stop();  // before the state the tasks use goes away
    std::filesystem::remove_all(dir_);
  }
  void store(const std::vector<config::ServerConfig>& servers) {
    ASSERT_TRUE(config::save_servers(config_, servers).ok());
  }
  CreateTray tray_ok() {
    return [](std::vector<shell::MenuEntry>, std::function<void(const std::string&)>) {
      return config::Result<void>{};
    };
  }

  // Every handler the setup's tasks queued before the call has run.
  bool drain_runtime() { return manager::testing::drain(runtime_.executor(), kRuntimeThreads); }

  static constexpr std::size_t kRuntimeThreads = 2;
  std::filesystem::path dir_, config_;
  FakeShell shell_;
  Runtime runtime_{kRuntimeThreads};
  Running running_;
};

bool terminal(const std::string& status) {
  return status == "running" || status == "error";
}

TEST_F(SetupTest, AutoStartGoesInListOrderAndSurvivesAFailedStart) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto busy = taken.local_endpoint().port();
  store({entry("a1", busy, true, dir_), entry("m", 0, false, dir_), entry("a2", 0, true, dir_),
         entry("a3", 0, true, dir_)});

  ASSERT_TRUE(run_setup(running_, shell_, runtime_, {}, config_, tray_ok()).ok());
  ASSERT_TRUE(shell_.wait([](const auto& events, const auto&) {
    int done = 0;
    for (const auto& e : events) {
      done += terminal(e.status);
    }
    return done == 3;
  }));
  // The automatic start has gone through its whole list: a start it still made would show now.
  ASSERT_TRUE(drain_runtime());
  const auto events = shell_.statuses();
  std::vector<std::string> seen;
  for (const auto& e : events) {
    seen.push_back(e.id + ":" + e.status);
    if (e.id == "a1" && e.status == "error") {
      EXPECT_EQ(e.detail, "端口 " + std::to_string(busy) + " 已被其他进程占用");
    }
  }
  // One after the other: each start has finished before the next begins; "m" is not started.
  EXPECT_EQ(seen, (std::vector<std::string>{"a1:starting", "a1:error", "a2:starting", "a2:running",
                                            "a3:starting", "a3:running"}));
}

TEST_F(SetupTest, TrayFailureFailsTheSetupWithItsText) {
  store({entry("a1", 0, false, dir_)});
  const CreateTray broken = [](std::vector<shell::MenuEntry> entries,
                               std::function<void(const std::string&)>) {
    EXPECT_EQ(entries.size(), 6u);  // show, separator, one server, separator, stop all, quit
    return config::Result<void>(config::Error{"托盘图标创建失败"});
  };
  const auto result = run_setup(running_, shell_, runtime_, {}, config_, broken);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "托盘图标创建失败");
}

TEST_F(SetupTest, TrayFollowsStatusEventsAfterSetup) {
  store({entry("a1", 0, false, dir_)});
  ASSERT_TRUE(run_setup(running_, shell_, runtime_, {}, config_, tray_ok()).ok());
  running_.app->emit(manager::kStatusChanged,
                     manager::to_json({"a1", "running", "http://127.0.0.1:1/", 1}));
  EXPECT_TRUE(shell_.wait([](const auto&, const auto& menu) {
    for (const auto& m : menu) {
      if (m.id == "toggle:a1" && m.label == "● 运行中 — 站点a1（点击停止）") {
        return true;
      }
    }
    return false;
  }));
}

TEST_F(SetupTest, TrayShowsServersThatStartedBeforeItSubscribed) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  store({entry("a1", taken.local_endpoint().port(), true, dir_), entry("a2", 0, true, dir_),
         entry("m", 0, false, dir_)});
  // The tray icon is slow to appear: the automatic start is done before the tray subscribes.
  const CreateTray slow = [this](std::vector<shell::MenuEntry>,
                                 std::function<void(const std::string&)>) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (running_.app->manager().statuses().size() < 2 ||
           running_.app->manager().statuses().back().status != "running") {
      if (std::chrono::steady_clock::now() > deadline) {
        return config::Result<void>(config::Error{"auto start did not finish"});
      }
      std::this_thread::sleep_for(5ms);
    }
    return config::Result<void>{};
  };
  ASSERT_TRUE(run_setup(running_, shell_, runtime_, {}, config_, slow).ok());
  const std::vector<std::string> expected{"■ 错误 — 站点a1（点击重试）",
                                          "● 运行中 — 站点a2（点击停止）", "○ 站点m（点击启动）"};
  EXPECT_TRUE(shell_.wait([&](const auto&, const auto& menu) {
    return menu.size() == 8 &&
           std::vector<std::string>{menu[2].label, menu[3].label, menu[4].label} == expected;
  }));
}

TEST_F(SetupTest, MissingConfigStartsNothing) {
  ASSERT_TRUE(run_setup(running_, shell_, runtime_, {}, dir_ / "absent.json", tray_ok()).ok());
  EXPECT_TRUE(running_.app->state().copy_servers().empty());
  ASSERT_TRUE(drain_runtime());  // the automatic start has run through its (empty) list
  EXPECT_TRUE(shell_.statuses().empty());
}

TEST_F(SetupTest, ServedEntryIsStartedOnceWithItsOverrides) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto wanted = probe.local_endpoint().port();
  probe.close();
  store({entry("a1", 0, true, dir_)});
  LaunchOptions options;
  options.serve_name = "a1";
  options.port = wanted;
  ASSERT_TRUE(run_setup(running_, shell_, runtime_, options, config_, tray_ok()).ok());
  ASSERT_TRUE(shell_.wait([](const auto& events, const auto&) {
    for (const auto& e : events) {
      if (terminal(e.status)) {
        return true;
      }
    }
    return false;
  }));
  // Both the automatic start and the serve task have done all they would: a second start of
  // the entry would have announced itself by now.
  ASSERT_TRUE(drain_runtime());
  const auto events = shell_.statuses();
  ASSERT_EQ(events.size(), 2u);  // one start only: starting, running
  EXPECT_EQ(events[1].status, "running");
  EXPECT_EQ(events[1].port, wanted);
}

}  // namespace
}  // namespace tollamo::app
