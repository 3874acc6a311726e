#include "manager/server_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <future>
#include <thread>

#include "manager/test_support.hpp"
#include "http/http_test_client.hpp"
#include "http/live_test_page.hpp"

namespace tollamo::manager {
namespace {

namespace asio = boost::asio;
using namespace testing;

using Events = std::vector<StatusEvent>;

class ServerManagerTest : public ::testing::Test {
 protected:
  ServerManagerTest() : manager_(pool_.get_executor()) {
    std::ofstream(dir_.path() / "index.html") << "<h1>hi</h1>";
  }
  ~ServerManagerTest() override {
    run(manager_.stop_all(sink_));
    pool_.join();
  }

  config::ServerConfig server(std::string id, std::uint16_t port = 0) const {
    config::ServerConfig cfg;
    cfg.id = std::move(id);
    cfg.name = cfg.id;
    cfg.root_dir = dir_.path().string();
    cfg.port = port;
    return cfg;
  }
  void run(asio::awaitable<void> task) { run_to_end(pool_.get_executor(), std::move(task)); }
  void start(config::ServerConfig cfg) { run(manager_.start(sink_, std::move(cfg))); }
  void stop(std::string id) { run(manager_.stop(sink_, std::move(id))); }
  std::uint16_t start_running(std::string id, std::uint16_t port = 0) {
    start(server(id, port));
    const auto actual = manager_.running_port(id);
    if (!actual) {
      throw std::runtime_error("server did not start");
    }
    return *actual;
  }
  static std::string url(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/";
  }

  ScratchDir dir_;
  asio::thread_pool pool_{2};
  RecordingSink sink_;
  ServerManager manager_;
};

TEST_F(ServerManagerTest, StartWithPortZeroReportsTheChosenPortAndServes) {
  start(server("a"));
  const auto port = manager_.running_port("a");
  ASSERT_TRUE(port.has_value());
  EXPECT_NE(*port, 0);
  EXPECT_EQ(sink_.events(),
            (Events{{"a", "starting", "启动中…", 0}, {"a", "running", url(*port), *port}}));
  EXPECT_EQ(sink_.raw().front(),
            R"(status-changed {"id":"a","status":"starting","detail":"启动中…","port":0})");

  asio::io_context ioc;
  auto socket = send_get(ioc, *port, "/");
  const std::string response = read_to_end(socket);
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200")) << response;
  EXPECT_NE(response.find("<h1>hi</h1>"), std::string::npos);
}

TEST_F(ServerManagerTest, StartOfARunningIdChangesNothing) {
  const auto port = start_running("a");
  sink_.clear();
  auto again = server("a", 1);  // even with other settings
  start(again);
  EXPECT_TRUE(sink_.events().empty());
  EXPECT_EQ(manager_.running_port("a"), port);
  EXPECT_TRUE(accepts_connections(port));
}

TEST_F(ServerManagerTest, PortTakenByAnotherProgramIsAnErrorAndARetryBindsAgain) {
  asio::io_context ioc;
  auto holder = std::make_unique<asio::ip::tcp::acceptor>(
      ioc, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::uint16_t taken = holder->local_endpoint().port();

  for (const bool lan : {false, true}) {
    SCOPED_TRACE(lan);
    sink_.clear();
    auto cfg = server("a", taken);
    cfg.lan_access = lan;
    start(cfg);
    const std::string text = "端口 " + std::to_string(taken) + " 已被其他进程占用";
    EXPECT_EQ(sink_.events(),
              (Events{{"a", "starting", "启动中…", taken}, {"a", "error", text, taken}}));
    EXPECT_FALSE(manager_.running_port("a"));
  }

  holder.reset();
  sink_.clear();
  start(server("a", taken));
  EXPECT_EQ(manager_.running_port("a"), taken);
  EXPECT_EQ(sink_.events().back(), (StatusEvent{"a", "running", url(taken), taken}));
}

TEST_F(ServerManagerTest, SecondServerOnTheSamePortFailsAndTheFirstKeepsRunning) {
  const auto port = start_running("a");
  sink_.clear();
  start(server("b", port));
  const std::string text = "端口 " + std::to_string(port) + " 已被其他进程占用";
  EXPECT_EQ(sink_.events(),
            (Events{{"b", "starting", "启动中…", port}, {"b", "error", text, port}}));
  EXPECT_EQ(manager_.running_port("a"), port);
  EXPECT_FALSE(manager_.running_port("b"));
  EXPECT_TRUE(accepts_connections(port));
}

TEST_F(ServerManagerTest, StopClosesTheListenerBeforeItReturnsAndARestartGetsThePort) {
  const auto port = start_running("a");
  // A finished request leaves a connection behind on the server side (TIME_WAIT).
  {
    asio::io_context ioc;
    auto socket = send_get(ioc, port, "/");
    read_to_end(socket);
  }
  sink_.clear();
  // Whoever hears "stopped" may reuse the port at once.
  std::optional<bool> open_when_told;
  sink_.on_event = [&](const StatusEvent& e) {
    if (e.status == "stopped") {
      allow_wine_to_release(port);
      open_when_told = accepts_connections(port);
    }
  };
  stop("a");
  sink_.on_event = nullptr;
  EXPECT_EQ(open_when_told, false);
  EXPECT_EQ(sink_.events(), (Events{{"a", "stopped", "已停止", 0}}));
  EXPECT_FALSE(manager_.running_port("a"));
  EXPECT_FALSE(accepts_connections(port));

  // What an update of a running server does: stop, then start on the same port at once.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    allow_wine_to_release(port);
    sink_.clear();
    start(server("a", port));
    ASSERT_EQ(sink_.events().back(), (StatusEvent{"a", "running", url(port), port}));
    stop("a");
  }
}

TEST_F(ServerManagerTest, StopOfAnIdThatIsNotRunningEmitsNothing) {
  asio::io_context ioc;
  asio::ip::tcp::acceptor holder(ioc, {asio::ip::address_v4::loopback(), 0});
  start(server("failed", holder.local_endpoint().port()));  // ends in "error"
  sink_.clear();
  stop("failed");
  stop("never-seen");
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(ServerManagerTest, StopAllStopsEveryServerOnce) {
  run(manager_.stop_all(sink_));
  EXPECT_TRUE(sink_.events().empty());

  std::vector<std::uint16_t> ports;
  for (const char* id : {"a", "b", "c"}) {
    ports.push_back(start_running(id));
  }
  sink_.clear();
  run(manager_.stop_all(sink_));
  auto events = sink_.events();
  std::sort(events.begin(), events.end(),
            [](const StatusEvent& x, const StatusEvent& y) { return x.id < y.id; });
  EXPECT_EQ(events, (Events{{"a", "stopped", "已停止", 0},
                            {"b", "stopped", "已停止", 0},
                            {"c", "stopped", "已停止", 0}}));
  for (const auto port : ports) {
    allow_wine_to_release(port);
    EXPECT_FALSE(accepts_connections(port));
  }
}

TEST_F(ServerManagerTest, OverlappingStartsOfOneIdStartOneServer) {
  // Slow listeners keep each start busy long enough for the others to overlap it.
  RecordingSink slow(std::chrono::milliseconds(20));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    slow.clear();
    std::vector<std::future<void>> starts;
    for (int i = 0; i < 3; ++i) {
      starts.push_back(asio::co_spawn(pool_.get_executor(), manager_.start(slow, server("a")),
                                      asio::use_future));
    }
    for (auto& f : starts) {
      ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    const auto events = slow.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].status, "starting");
    EXPECT_EQ(events[1].status, "running");
    const auto port = *manager_.running_port("a");
    run(manager_.stop(slow, "a"));
    allow_wine_to_release(port);
    EXPECT_FALSE(accepts_connections(port));
  }
}

TEST_F(ServerManagerTest, ADownloadInFlightFinishesAfterTheStop) {
  const std::size_t size = 16 * 1024 * 1024;
  {
    std::ofstream big(dir_.path() / "big.bin", std::ios::binary);
    const std::string block(1024 * 1024, 'x');
    for (std::size_t i = 0; i < size / block.size(); ++i) {
      big << block;
    }
  }
  const auto port = start_running("a");
  asio::io_context ioc;
  auto socket = send_get(ioc, port, "/big.bin");
  char first[4096];
  std::string received(first, socket.read_some(asio::buffer(first)));

  stop("a");  // the server is stuck sending to a client that does not read
  allow_wine_to_release(port);
  EXPECT_FALSE(accepts_connections(port));
  EXPECT_EQ(sink_.events().back(), (StatusEvent{"a", "stopped", "已停止", 0}));

  received = read_to_end(socket, std::move(received));
  const auto body = received.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200"));
  EXPECT_EQ(received.size() - body - 4, size);
}

// Each server answers on its own loop: a file-system call that never returns holds up that
// server alone. More of them than the runtime has threads would otherwise leave no thread for
// commands, other servers, starts or stops.
TEST_F(ServerManagerTest, AHungFileSystemStallsNeitherOtherServersNorCommands) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Shared with the stalled loop, which may still run after the test when stopped unfinished.
  auto hung = std::make_shared<std::atomic<int>>(0);
  ServerManager manager(pool_.get_executor(), [released, hung](const std::filesystem::path& p) {
    if (p.filename() == "hang") {
      ++*hung;
      released.wait_for(std::chrono::seconds(30));  // longer than any wait below
    }
    return site::probe_path(p);
  });
  const auto start_on = [&](std::string id) {
    run(manager.start(sink_, server(id)));
    return *manager.running_port(id);
  };
  const std::uint16_t stalled = start_on("stalled");
  const std::uint16_t other = start_on("other");

  asio::io_context clients;
  std::vector<asio::ip::tcp::socket> waiting;
  for (int i = 0; i < 4; ++i) {  // twice as many as the runtime has threads
    asio::ip::tcp::socket socket(clients);
    socket.connect({asio::ip::address_v4::loopback(), stalled});
    const std::string request = "GET /hang HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    waiting.push_back(std::move(socket));
  }
  for (int i = 0; i < 500 && *hung == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(*hung, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the others arrive meanwhile

  http::testing_support::Client elsewhere(other);  // every wait of it is bounded
  ASSERT_TRUE(elsewhere.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const auto response = elsewhere.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "<h1>hi</h1>");
  // What a command does on the runtime: start and stop servers, including the stalled one.
  const std::uint16_t third = start_on("third");
  EXPECT_TRUE(accepts_connections(third));
  sink_.clear();
  run(manager.stop(sink_, "stalled"));
  EXPECT_EQ(sink_.events(), (Events{{"stalled", "stopped", "已停止", 0}}));
  EXPECT_FALSE(accepts_connections(stalled));
  run(manager.stop_all(sink_));

  release.set_value();
}

TEST_F(ServerManagerTest, KeepsTheLastStatusOfEachIdForLateListeners) {
  EXPECT_TRUE(manager_.statuses().empty());
  // Whoever hears an event and then asks for the snapshot finds that event or a newer one.
  std::vector<std::string> unseen;
  sink_.on_event = [&](const StatusEvent& e) {
    const auto now = manager_.statuses();
    if (std::find(now.begin(), now.end(), e) == now.end()) {
      unseen.push_back(e.id + " " + e.status);
    }
  };
  asio::io_context ioc;
  asio::ip::tcp::acceptor holder(ioc, {asio::ip::address_v4::loopback(), 0});
  const std::uint16_t taken = holder.local_endpoint().port();
  const auto running = start_running("running");
  start(server("failed", taken));
  start_running("stopped");
  stop("stopped");
  sink_.on_event = nullptr;
  EXPECT_TRUE(unseen.empty()) << unseen.front();
  const std::string text = "端口 " + std::to_string(taken) + " 已被其他进程占用";
  EXPECT_EQ(manager_.statuses(), (Events{{"failed", "error", text, taken},
                                         {"running", "running", url(running), running},
                                         {"stopped", "stopped", "已停止", 0}}));

  manager_.forget_status("stopped");
  manager_.forget_status("never-seen");
  EXPECT_EQ(manager_.statuses().size(), 2u);
  EXPECT_EQ(manager_.statuses().back().id, "running");
}

// Live reload through the manager: the folder is watched, a save reaches the page with its
// path, the row learns how the folder is watched, and the counter survives a restart, so a
// page that reconnects to the restarted server does not reload for nothing.
TEST_F(ServerManagerTest, LiveReloadWatchesTheFolderAndKeepsTheCounterAcrossARestart) {
  std::promise<void> watching;
  std::atomic<bool> told{false};
  sink_.on_event = [&](const StatusEvent& e) {
    if (e.status == "running" && !e.watch.empty() && !told.exchange(true)) {
      watching.set_value();
    }
  };
  config::ServerConfig cfg = server("live");
  cfg.live_reload = true;
  start(cfg);
  const auto port = manager_.running_port("live");
  ASSERT_TRUE(port);
  ASSERT_EQ(watching.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Events events = sink_.events();
  EXPECT_EQ(events.back(), (StatusEvent{"live", "running", url(*port), *port, "live"}));

  const std::string origin = "http://127.0.0.1:" + std::to_string(*port);
  {
    http::testing_support::LivePage page(*port, origin);
    ASSERT_EQ(page.open(), std::nullopt);
    EXPECT_EQ(page.read(), R"({"type":"hello","counter":0})");
    std::ofstream(dir_.path() / "style.css") << "body{color:red}";
    EXPECT_EQ(page.read(), R"({"type":"change","counter":1,"paths":["style.css"]})");
  }

  stop("live");
  start(cfg);
  const auto again = manager_.running_port("live");
  ASSERT_TRUE(again);
  http::testing_support::LivePage page(*again, "http://127.0.0.1:" + std::to_string(*again));
  ASSERT_EQ(page.open(), std::nullopt);
  EXPECT_EQ(page.read(), R"({"type":"hello","counter":1})");

  // Without the switch the same folder is served without the socket or the watch.
  stop("live");
  sink_.clear();
  start(server("live"));
  for (const StatusEvent& e : sink_.events()) {
    EXPECT_EQ(e.watch, "");
  }
}

}  // namespace
}  // namespace tollamo::manager
