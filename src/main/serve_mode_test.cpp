#include "main/serve_mode.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "main/app.hpp"
#include "main/fake_shell.hpp"
#include "main/runtime.hpp"

namespace tollamo::app {
namespace {

using config::ServerConfig;
using namespace std::chrono_literals;

ServerConfig entry(std::string id, std::string name) {
  ServerConfig cfg;
  cfg.id = std::move(id);
  cfg.name = std::move(name);
  cfg.root_dir = "/srv/site";
  return cfg;
}

TEST(ServeQuery, FirstEntryWhoseIdEqualsOrNameContainsTheQuery) {
  const std::vector<ServerConfig> entries = {
      entry("a1", "旧版页面 b2 归档"),
      entry("b2", "业主方案汇报"),
      entry("Site", "Demo"),
  };
  struct Case {
    const char* query;
    const char* served;  // nullptr: nothing matches
  };
  const Case cases[] = {
      {"b2", "a1"},  // an earlier name match beats a later id match
      {"方案", "b2"},    {"业主方案汇报", "b2"},
      {"Site", "Site"},  {"site", nullptr},   // case matters, for ids and names alike
      {"demo", nullptr}, {" 方案", nullptr},  // no trimming
      {"*", nullptr},    {"", "a1"},          // contained in every name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto id = served_id(entries, c.query);
    if (c.served == nullptr) {
      EXPECT_FALSE(id.has_value());
      EXPECT_EQ(match_serve_query(entries, c.query), nullptr);
    } else {
      EXPECT_EQ(id, std::optional<std::string>(c.served));
    }
  }
  EXPECT_FALSE(served_id({}, "").has_value());
}

TEST(ServeOverrides, ReplacePortAndOnlySwitchFlagsOn) {
  ServerConfig cfg = entry("x", "X");
  cfg.port = 8080;
  cfg.lan_access = true;

  const ServerConfig same = apply_overrides(cfg, {});
  EXPECT_EQ(same, cfg);  // absent flags never switch anything off

  const ServerConfig changed = apply_overrides(cfg, {std::uint16_t{0}, true, true});
  EXPECT_EQ(changed.port, 0);
  EXPECT_TRUE(changed.lan_access);
  EXPECT_TRUE(changed.spa_fallback);
}

TEST(ServeSummary, ShowsTheEffectiveCopy) {
  ServerConfig plain = entry("x", "业主方案汇报");
  plain.root_dir = "/home/u/方案 1";
  plain.port = 8899;
  EXPECT_EQ(serve_summary_line(plain),
            "[serve] 业主方案汇报：根目录=/home/u/方案 1 主页=(自动探测) 端口=8899 局域网=false "
            "SPA=false");

  ServerConfig any = plain;
  any.port = 0;
  any.index_file = "docs/main.html";
  any.lan_access = true;
  any.spa_fallback = true;
  EXPECT_EQ(serve_summary_line(any),
            "[serve] 业主方案汇报：根目录=/home/u/方案 1 主页=docs/main.html 端口=自动分配 "
            "局域网=true SPA=true");

  ServerConfig live = any;
  live.live_reload = true;
  EXPECT_EQ(serve_summary_line(live),
            "[serve] 业主方案汇报：根目录=/home/u/方案 1 主页=docs/main.html 端口=自动分配 "
            "局域网=true SPA=true 自动刷新=true");
  EXPECT_TRUE(apply_overrides(plain, ServeOverrides{std::nullopt, false, false, true}).live_reload);

  ServerConfig isolated = live;
  isolated.cross_origin_isolation = true;
  EXPECT_EQ(serve_summary_line(isolated),
            "[serve] 业主方案汇报：根目录=/home/u/方案 1 主页=docs/main.html 端口=自动分配 "
            "局域网=true SPA=true 自动刷新=true 跨源隔离=true");
  isolated.live_reload = false;
  EXPECT_EQ(serve_summary_line(isolated),
            "[serve] 业主方案汇报：根目录=/home/u/方案 1 主页=docs/main.html 端口=自动分配 "
            "局域网=true SPA=true 跨源隔离=true");
  EXPECT_TRUE(apply_overrides(plain, ServeOverrides{std::nullopt, false, false, false, true})
                  .cross_origin_isolation);

  ServerConfig https = isolated;
  https.https = true;
  EXPECT_EQ(serve_summary_line(https),
            "[serve] 业主方案汇报：根目录=/home/u/方案 1 主页=docs/main.html 端口=自动分配 "
            "局域网=true SPA=true 跨源隔离=true HTTPS=true");
  ServeOverrides https_only;
  https_only.https = true;
  EXPECT_TRUE(apply_overrides(plain, https_only).https);
  EXPECT_FALSE(apply_overrides(plain, https_only).cross_origin_isolation);
}

// The real manager and event hub on a real runtime; only the window is fake.
class ServeTask : public ::testing::Test {
 protected:
  void TearDown() override {
    runtime_.stop();
    std::filesystem::remove_all(root_);
  }

  std::vector<std::string> run(std::vector<ServerConfig> entries, std::string query,
                               ServeOverrides overrides) {
    app_ = std::make_unique<App>(shell_, runtime_, entries);
    auto done = boost::asio::co_spawn(runtime_.executor(),
                                      serve_task(*app_, entries, std::move(query), overrides,
                                                 [this](const std::string& line) {
                                                   std::lock_guard lock(mutex_);
                                                   lines_.push_back(line);
                                                   changed_.notify_all();
                                                 }),
                                      boost::asio::use_future);
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
    return lines();
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  bool wait_for_lines(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return lines_.size() >= count; });
  }

  ServerConfig site(std::string id, std::string name, std::uint16_t port) {
    ServerConfig cfg = entry(std::move(id), std::move(name));
    cfg.root_dir = root_.string();
    cfg.port = port;
    return cfg;
  }

  static std::string event(const std::string& id, const std::string& status,
                           const std::string& detail, int port) {
    return "[serve] 状态事件: {\"id\":\"" + id + "\",\"status\":\"" + status + "\",\"detail\":\"" +
           detail + "\",\"port\":" + std::to_string(port) + "}";
  }

  std::filesystem::path root_ = [] {
    auto dir =
        std::filesystem::temp_directory_path() /
        ("tollamo-serve-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    return dir;
  }();
  FakeShell shell_;
  Runtime runtime_{2};
  std::unique_ptr<App> app_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

TEST_F(ServeTask, StartsTheOverriddenCopyAndKeepsPrintingEvents) {
  const auto lines = run({site("z1", "自动端口", 1)}, "z1", {std::uint16_t{0}, false, true});
  ASSERT_EQ(lines.size(), 4u);
  const auto port = app_->manager().running_port("z1");
  ASSERT_TRUE(port.has_value());
  ASSERT_NE(*port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/";
  EXPECT_EQ(lines[0], "[serve] 自动端口：根目录=" + root_.string() +
                          " 主页=(自动探测) 端口=自动分配 局域网=false SPA=true");
  EXPECT_EQ(lines[1], event("z1", "starting", "启动中…", 0));
  EXPECT_EQ(lines[2], event("z1", "running", url, *port));
  EXPECT_EQ(lines[3], "[serve] 自动端口 → " + url);

  // The subscription outlives the task: a later stop is printed too.
  auto stopped = boost::asio::co_spawn(runtime_.executor(), app_->manager().stop(*app_, "z1"),
                                       boost::asio::use_future);
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(wait_for_lines(5));
  EXPECT_EQ(this->lines()[4], event("z1", "stopped", "已停止", 0));
}

TEST_F(ServeTask, PortHeldElsewhereGivesTheErrorAndTheNotStartedLine) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(
      io, {boost::asio::ip::make_address("127.0.0.1"), 0});  // listening, not reusable
  const int port = holder.local_endpoint().port();

  const auto lines = run({site("h1", "冲突站点", port)}, "冲突", {});
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "[serve] 冲突站点：根目录=" + root_.string() +
                    " 主页=(自动探测) 端口=" + std::to_string(port) + " 局域网=false SPA=false",
                event("h1", "starting", "启动中…", port),
                event("h1", "error", "端口 " + std::to_string(port) + " 已被其他进程占用", port),
                "[serve] 冲突站点, 未能启动，原因见上方状态事件",
            }));
  EXPECT_FALSE(app_->manager().running_port("h1").has_value());
}

TEST_F(ServeTask, NoMatchPrintsTheQueryAndStartsNothing) {
  const auto lines = run({site("a1", "Demo", 0)}, "demo", {std::uint16_t{0}, true, true});
  EXPECT_EQ(lines, std::vector<std::string>{"[serve] 未找到匹配的 server: demo"});
  EXPECT_FALSE(app_->manager().running_port("a1").has_value());
  EXPECT_TRUE(shell_.page_events().empty());
}

}  // namespace
}  // namespace tollamo::app
