// TrayController against a real ServerManager on loopback and a recording shell.
#include "tray/tray_controller.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "config/utf8_path.hpp"
#include "manager/status_event.hpp"
#include "manager/test_support.hpp"

namespace tollamo::tray {
namespace {

using namespace std::chrono_literals;

// Records what the tray asks of the desktop. Posted tasks wait until the test runs them, as
// the UI thread would; quit may come from a runtime thread.
class RecordingShell final : public shell::Shell {
 public:
  void emit_to_page(const std::string&, const std::string&) override {}
  void post(std::function<void()> task) override {
    // Rebuilds post from whichever thread delivered the event, so the queue needs the lock.
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  bool has_main_window() override { return true; }
  void present_main_window() override { ++presented; }
  void eval_in_page(const std::string&) override {}
  void pick(shell::PickRequest, std::function<void(shell::PickResult)>) override {}
  // Needs no lock: the tray calls this only from inside a posted task, and those run on the test's
  // thread.
  void set_tray_menu(std::vector<shell::MenuEntry> entries) override {
    menus.push_back(std::move(entries));
  }
  void open_default(const std::string&) override {}
  void quit(int status) override {
    std::lock_guard lock(mutex_);
    quit_status = status;
    changed_.notify_all();
  }

  // Runs the posted tasks in order, as the UI loop would.
  void run_posted() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) {
          return;
        }
        // The task leaves the queue under the lock but runs after it is released, so it may call
        // post itself without a deadlock. A task posted that way still runs in this same call.
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
  }
  // Runs the posted tasks newest first: the order two racing rebuilds could reach the UI in.
  void run_posted_newest_first() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      // Takes the whole batch at once; a task posted while the batch runs waits for the next call.
      tasks.swap(posted_);
    }
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
      (*it)();
    }
  }
  // Returns as soon as quit has been called, or an empty optional once the limit passes. A limit
  // of 0s therefore asks whether quit has come already.
  std::optional<int> wait_quit_for(std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return quit_status.has_value(); });
    return quit_status;
  }

  int presented = 0;
  std::vector<std::vector<shell::MenuEntry>> menus;  // UI thread (the test) only
  std::optional<int> quit_status;                    // guarded by mutex_

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
};

// The application's event hub, reduced: records status events and hands them to the tray,
// as the tray's subscription does.
class Events final : public manager::EventSink {
 public:
  void emit(std::string_view event, const std::string& payload_json) override {
    {
      // The lock covers the log only and is released before the tray is called, so the tray's work
      // never runs under it. The entry is logged before the tray hears of the event.
      std::lock_guard lock(mutex_);
      log_.push_back(std::string(event) + " " + payload_json);
    }
    if (event == manager::kStatusChanged && tray) {
      tray->on_status_changed(payload_json);
    }
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // While this is null, events are logged but do not reach the tray, which lets a test start
  // servers behind the tray's back.
  TrayController* tray = nullptr;

 private:
  std::mutex mutex_;
  std::vector<std::string> log_;
};

class TrayControllerTest : public ::testing::Test {
 protected:
  TrayControllerTest() {
    // The process id and the test's name keep test processes that run at the same time out of each
    // other's directories.
    root_ = std::filesystem::temp_directory_path() /
            ("tollamo-tray-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
    servers_ = {server("a", "站点A"), server("b", "站点B")};
    // Two threads let event handlers and click tasks really overlap, as they may in the
    // application.
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { ioc_.run(); });
    }
    // The tray takes the sink by reference in its constructor, so the link back can only be set
    // once both exist.
    events_.tray = &tray_;
  }
  ~TrayControllerTest() override {
    // Leave nothing running behind the test.
    boost::asio::co_spawn(ioc_, manager_.stop_all(events_), boost::asio::detached);
    // stop_all runs on the pool threads, so the io_context must keep running until both ids have
    // left the manager's table. The wait is bounded, so a server that fails to stop cannot hang
    // the destructor.
    wait_until([&] { return !manager_.running_port("a") && !manager_.running_port("b"); });
    events_.tray = nullptr;
    work_.reset();
    ioc_.stop();
    // Joining comes before the members are destroyed, because running tasks use the shell, the
    // sink, the manager and the tray by reference. Destroying a thread that is still joinable
    // would also end the process.
    for (auto& t : threads_) {
      t.join();
    }
    std::error_code ignored;
    // The error_code overload reports a failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(root_, ignored);
  }

  config::ServerConfig server(std::string id, std::string name) {
    config::ServerConfig cfg;
    cfg.id = std::move(id);
    cfg.name = std::move(name);
    cfg.root_dir = config::path_to_utf8(root_);
    // Port 0 leaves the choice of a free port to the system, so tests do not compete for a fixed
    // one. A test that needs the real number asks running_port.
    cfg.port = 0;
    return cfg;
  }

  // Tries pred at once and then about every 5 ms, and gives up after 10 seconds. The predicate
  // runs on the test's thread, so it may also run posted shell tasks.
  template <typename Pred>
  static bool wait_until(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // A task started by a click has then done all it would do without outside events.
  bool drain_runtime() { return manager::testing::drain(ioc_.get_executor(), threads_.size()); }

  // Runs the waiting shell tasks first, so the answer reflects every rebuild posted so far. Empty
  // when no menu was ever set. With the fixture's list, index 0 is the show item, 1 a separator, 2
  // server a and 3 server b.
  std::vector<std::string> labels() {
    shell_.run_posted();
    std::vector<std::string> out;
    if (!shell_.menus.empty()) {
      for (const auto& e : shell_.menus.back()) {
        out.push_back(e.separator ? "-" : e.label);
      }
    }
    return out;
  }

  std::filesystem::path root_;
  std::mutex list_mutex_;
  std::vector<config::ServerConfig> servers_;  // guarded by list_mutex_
  boost::asio::io_context ioc_;
  // Keeps run() from returning while no task is waiting; without it the pool threads could end
  // before the first click.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      ioc_.get_executor()};
  // Started in the constructor's body, when all the members below already exist.
  std::vector<std::thread> threads_;
  RecordingShell shell_;
  Events events_;
  manager::ServerManager manager_{ioc_.get_executor()};
  // The copy is made before the lock is released, so the tray works on its own list while a test
  // edits servers_.
  TrayController tray_{shell_, manager_, events_, ioc_.get_executor(), [this] {
                         std::lock_guard lock(list_mutex_);
                         return servers_;
                       }};
};

TEST_F(TrayControllerTest, InitialMenuShowsEveryServerAsStopped) {
  EXPECT_EQ(tray_.initial_menu()[2].label, "○ 站点A（点击启动）");
  EXPECT_EQ(tray_.initial_menu()[3].label, "○ 站点B（点击启动）");
}

TEST_F(TrayControllerTest, InvalidStatusPayloadsAreIgnoredWithoutRebuild) {
  // Covers text that is not JSON, JSON of the wrong shape, missing fields, a negative port and an
  // id that is not a string.
  for (const char* payload : {"", "null", "not json", "[]", R"({"id":"a"})",
                              R"({"id":"a","status":"running","detail":"","port":-1})",
                              R"({"id":7,"status":"running","detail":"","port":80})"}) {
    SCOPED_TRACE(payload);
    tray_.on_status_changed(payload);
  }
  // A rebuild would only be waiting in the queue, so the queue must run before an empty menu list
  // proves anything.
  shell_.run_posted();
  EXPECT_TRUE(shell_.menus.empty());

  // A valid event on the same controller does bring a menu, so the silence above came from the
  // payloads.
  tray_.on_status_changed(R"({"id":"a","status":"error","detail":"端口被占用","port":80})");
  EXPECT_EQ(labels()[2], "■ 错误 — 站点A（点击重试）");
}

TEST_F(TrayControllerTest, ConfigChangeRebuildsFromTheCurrentList) {
  tray_.on_status_changed(R"({"id":"a","status":"running","detail":"","port":8080})");
  {
    std::lock_guard lock(list_mutex_);
    // Order and name both change while the ids stay. The status is kept by id, so "running" must
    // follow server a to its new place and name.
    servers_ = {server("b", "站点B"), server("a", "改名A")};
  }
  tray_.on_config_changed();
  EXPECT_EQ(labels(), (std::vector<std::string>{"显示主窗口", "-", "○ 站点B（点击启动）",
                                                "● 运行中 — 改名A（点击停止）", "-", "全部停止",
                                                "退出 Tollamo"}));
  {
    std::lock_guard lock(list_mutex_);
    servers_.pop_back();
  }
  tray_.on_config_changed();
  // Five fixed entries plus the one server left.
  EXPECT_EQ(labels().size(), 6u);  // the removed server's item is gone, its status ignored
}

TEST_F(TrayControllerTest, AMenuBuiltFromOlderCopiesNeverReplacesANewerOne) {
  tray_.on_status_changed(R"({"id":"a","status":"starting","detail":"","port":0})");
  tray_.on_status_changed(R"({"id":"a","status":"running","detail":"","port":8080})");
  // The two events make builds 1 and 2. Build 2 runs first and sets the shown number to 2; build 1
  // is then not newer and returns without setting a menu, so exactly one menu is recorded.
  shell_.run_posted_newest_first();
  ASSERT_EQ(shell_.menus.size(), 1u);
  EXPECT_EQ(shell_.menus.back()[2].label, "● 运行中 — 站点A（点击停止）");
}

TEST_F(TrayControllerTest, SeedsFromTheManagerAndLaterEventsStillWin) {
  // Started before the tray listens, as the automatic start at launch is.
  events_.tray = nullptr;
  // Never run; it only owns the socket that keeps the port occupied.
  boost::asio::io_context other;
  boost::asio::ip::tcp::acceptor holder(other, {boost::asio::ip::address_v4::loopback(), 0});
  auto taken = server("b", "站点B");
  // Server b gets a port that is already being listened on, so its start must fail and leave an
  // error status.
  taken.port = holder.local_endpoint().port();
  for (auto cfg : {server("a", "站点A"), taken}) {
    // Waiting on the future finishes each start before the next step, so both outcomes are in the
    // manager before the tray asks for them.
    boost::asio::co_spawn(ioc_, manager_.start(events_, cfg), boost::asio::use_future).get();
  }
  events_.tray = &tray_;
  // The first menu is built from an empty status map, so a server that is already running still
  // reads as stopped here.
  EXPECT_EQ(tray_.initial_menu()[2].label, "○ 站点A（点击启动）");

  tray_.seed_from_manager();
  EXPECT_EQ(labels()[2], "● 运行中 — 站点A（点击停止）");
  EXPECT_EQ(labels()[3], "■ 错误 — 站点B（点击重试）");

  // What the tray has heard itself is never overwritten by a snapshot.
  tray_.on_status_changed(R"({"id":"b","status":"starting","detail":"","port":0})");
  // The manager's last word for b is still "error", but seeding only adds ids that are absent, so
  // the tray's "starting" stays.
  tray_.seed_from_manager();
  EXPECT_EQ(labels()[3], "◐ 启动中 — 站点B");

  // The seeded running server's item stops it.
  const auto port = *manager_.running_port("a");
  tray_.on_click("toggle:a");
  ASSERT_TRUE(wait_until([&] { return !manager_.running_port("a").has_value(); }));
  manager::testing::allow_wine_to_release(port);
  EXPECT_FALSE(manager::testing::accepts_connections(port));
  // The table entry can vanish before the stopped event reaches the tray, so the queue is run
  // again on each try until the label changes.
  ASSERT_TRUE(wait_until([&] {
    shell_.run_posted();
    return shell_.menus.back()[2].label == "○ 站点A（点击启动）";
  }));
}

TEST_F(TrayControllerTest, ShowPresentsTheWindowAndUnknownIdsDoNothing) {
  tray_.on_click("show");
  EXPECT_EQ(shell_.presented, 1);
  // Ids match exactly, so a capital letter or a trailing colon is unknown, and "toggle" lacks the
  // colon of the prefix. "toggle:nobody" does start a task, but that finds neither a running
  // server nor a list record.
  for (const char* id : {"", "Show", "toggle", "toggle:nobody", "quit:"}) {
    tray_.on_click(id);
  }
  // Without the drain the checks below could pass merely because that task had not run yet.
  ASSERT_TRUE(drain_runtime());
  EXPECT_EQ(shell_.presented, 1);
  EXPECT_TRUE(events_.log().empty());
  EXPECT_FALSE(shell_.wait_quit_for(0s).has_value());
}

TEST_F(TrayControllerTest, ToggleStartsAndStopsByTheManagersTable) {
  // The label says running, but the manager has no such server: the click starts it.
  tray_.on_status_changed(R"({"id":"a","status":"running","detail":"","port":1})");
  // Every leading prefix is stripped, so the doubled one still names server a.
  tray_.on_click("toggle:toggle:a");
  ASSERT_TRUE(wait_until([&] { return manager_.running_port("a").has_value(); }));
  EXPECT_FALSE(manager_.running_port("b"));
  // A start announces "starting" and then "running", which makes two entries.
  ASSERT_TRUE(wait_until([&] { return events_.log().size() >= 2; }));
  const auto port = std::to_string(*manager_.running_port("a"));
  EXPECT_EQ(labels()[2], "● 运行中 — 站点A（点击停止）");

  // Removed from the list while running: the table still decides, so the click stops it.
  {
    std::lock_guard lock(list_mutex_);
    // Leaves only b in the list. The click then carries no record, which stopping does not need.
    servers_.erase(servers_.begin());
  }
  tray_.on_click("toggle:a");
  ASSERT_TRUE(wait_until([&] { return !manager_.running_port("a").has_value(); }));
  ASSERT_TRUE(wait_until([&] { return events_.log().size() >= 3; }));
  const auto log = events_.log();
  EXPECT_NE(log[0].find(R"("id":"a","status":"starting")"), std::string::npos) << log[0];
  // The configured port was 0, so the announced address must carry the port that was really bound.
  EXPECT_NE(log[1].find(R"("status":"running","detail":"http://127.0.0.1:)" + port + "/"),
            std::string::npos)
      << log[1];
  EXPECT_NE(log[2].find(R"("id":"a","status":"stopped")"), std::string::npos) << log[2];

  // Neither running nor listed: nothing happens.
  tray_.on_click("toggle:a");
  // No event is expected, so there is nothing to wait for but the end of the task itself.
  ASSERT_TRUE(drain_runtime());
  EXPECT_EQ(events_.log().size(), 3u);
  EXPECT_FALSE(manager_.running_port("a"));
}

TEST_F(TrayControllerTest, QuitStopsEveryServerThenQuitsWithZero) {
  tray_.on_click("toggle:a");
  tray_.on_click("toggle:b");
  ASSERT_TRUE(wait_until([&] { return manager_.running_port("a") && manager_.running_port("b"); }));
  tray_.on_click("quit");
  // Quit is called from the completion of the stop-all task, so the table and the log can be
  // checked right after it without more waiting. A timeout gives an empty optional, which does not
  // equal 0.
  ASSERT_EQ(shell_.wait_quit_for(), 0);
  EXPECT_FALSE(manager_.running_port("a"));
  EXPECT_FALSE(manager_.running_port("b"));
  int stopped = 0;
  for (const auto& line : events_.log()) {
    // The comparison adds 1 for each stopped event and 0 for any other line.
    stopped += line.find(R"("status":"stopped")") != std::string::npos;
  }
  EXPECT_EQ(stopped, 2);  // announced before the quit
}

TEST_F(TrayControllerTest, StopAllStopsEveryServerWithoutQuitting) {
  tray_.on_click("toggle:a");
  tray_.on_click("toggle:b");
  ASSERT_TRUE(wait_until([&] { return manager_.running_port("a") && manager_.running_port("b"); }));
  tray_.on_click("stop_all");
  ASSERT_TRUE(
      wait_until([&] { return !manager_.running_port("a") && !manager_.running_port("b"); }));
  // The stop-all task has finished, completion included: a quit would have come by now.
  ASSERT_TRUE(drain_runtime());
  EXPECT_FALSE(shell_.wait_quit_for(0s).has_value());
  // The drain also let the stopped event reach the tray, so the label can be read without polling.
  EXPECT_EQ(labels()[2], "○ 站点A（点击启动）");
}

}  // namespace
}  // namespace tollamo::tray
