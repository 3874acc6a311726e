#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "main/app_test_support.hpp"

namespace tollamo::app {
namespace {

namespace asio = boost::asio;
using config::Json;
using config::ServerConfig;
using testing::AppHarness;
using testing::read_file;
using testing::TempHome;
using Log = std::vector<std::string>;

class RegistryCommandsTest : public ::testing::Test {
 protected:
  RegistryCommandsTest() {
    site_ = home_.path() / "site";
    std::filesystem::create_directories(site_);
  }

  ServerConfig server(std::string id, std::uint16_t port = 0) const {
    ServerConfig cfg;
    cfg.id = id;
    cfg.name = "站点 " + id;
    cfg.root_dir = site_.string();
    cfg.port = port;
    cfg.created_at = "2024-01-01T00:00:00Z";
    return cfg;
  }
  static std::string cfg_args(const ServerConfig& cfg) {
    return R"({"cfg":)" + config::to_compact_json(cfg) + "}";
  }
  static std::string id_args(const std::string& id) { return R"({"id":")" + id + R"("})"; }
  std::vector<std::string> listed_ids() {
    const auto answer = harness_.call("list_servers");
    std::vector<std::string> ids;
    for (const auto& cfg : Json::parse(answer.text)) {
      ids.push_back(cfg["id"]);
    }
    return ids;
  }
  void add_all(std::initializer_list<const char*> ids) {
    for (const char* id : ids) {
      ASSERT_TRUE(harness_.call("add_server", cfg_args(server(id))).ok);
    }
    harness_.clear_log();
  }

  TempHome home_;
  std::filesystem::path site_;
  AppHarness harness_;
};

TEST_F(RegistryCommandsTest, AddServerChecksNameThenFolderThenId) {
  std::ofstream(site_ / "file.txt") << "x";
  struct Case {
    const char* name;
    std::string root_dir;
    const char* error;
  };
  const Case cases[] = {
      {" \t　 ", "/no/such/folder", "名称不能为空"},  // the name is checked first
      {"", site_.string(), "名称不能为空"},
      {"ok", "/no/such/folder", "目录不存在或已被移动"},
      {"ok", (site_ / "file.txt").string(), "目录不存在或已被移动"},
      {"ok", "", "目录不存在或已被移动"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error + std::string(" / ") + c.root_dir);
    auto cfg = server("a");
    cfg.name = c.name;
    cfg.root_dir = c.root_dir;
    const auto answer = harness_.call("add_server", cfg_args(cfg));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
  }
  EXPECT_EQ(harness_.log(), Log(std::size(cases), "answer error"));
  EXPECT_FALSE(std::filesystem::exists(harness_.config_file().parent_path()));
}

TEST_F(RegistryCommandsTest, AddServerSavesNormalisesAndAnnounces) {
  auto cfg = server("a");
  cfg.name = "  带空格的名字 ";
  cfg.root_dir = site_.string() + "/";
  cfg.index_file = site_.string() + "/docs/index.html";
  ASSERT_TRUE(harness_.call("add_server", cfg_args(cfg)).ok);
  EXPECT_EQ(harness_.log(), (Log{"config-changed", "answer"}));

#ifndef _WIN32
  // Only a home page below a folder written with "/" is made relative; one with a drive letter
  // is stored as given.
  cfg.index_file = "docs/index.html";  // the name is kept untrimmed
#endif
  EXPECT_EQ(config::load_servers(harness_.config_file()), std::vector<ServerConfig>{cfg});
  EXPECT_FALSE(std::filesystem::exists(harness_.config_file().string() + ".tmp"));
  const auto listed = harness_.call("list_servers");
  EXPECT_EQ(Json::parse(listed.text), Json::array({config::to_json(cfg)}));
}

TEST_F(RegistryCommandsTest, AddServerWithAnIdInUseChangesNeitherListNorFile) {
  add_all({"a"});
  const std::string before = read_file(harness_.config_file());
  auto clash = server("a");
  clash.name = "另一个";
  const auto answer = harness_.call("add_server", cfg_args(clash));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "内部错误：ID 冲突");
  EXPECT_EQ(read_file(harness_.config_file()), before);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(harness_.log(), (Log{"answer error", "answer"}));
}

TEST_F(RegistryCommandsTest, ABlockedSaveFailsButKeepsTheChangeInMemory) {
  // A file where the config folder should be: the folder cannot be created.
  std::ofstream(home_.path() / ".httpserver-manager") << "in the way";
  const auto answer = harness_.call("add_server", cfg_args(server("a")));
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("(os error"), std::string::npos) << answer.text;
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(harness_.log(), (Log{"answer error", "answer"}));  // no config-changed

  // Once the way is clear, the next change writes the whole list.
  std::filesystem::remove(home_.path() / ".httpserver-manager");
  ASSERT_TRUE(harness_.call("reorder_servers", R"({"ids":[]})").ok);
  EXPECT_EQ(config::load_servers(harness_.config_file()).size(), 1u);
}

TEST_F(RegistryCommandsTest, AddServerWithAutoStartAnswersAfterTheStart) {
  auto cfg = server("a");
  cfg.auto_start = true;
  ASSERT_TRUE(harness_.call("add_server", cfg_args(cfg)).ok);
  const auto log = harness_.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "config-changed");
  EXPECT_TRUE(log[1].starts_with("starting a 0 "));
  EXPECT_TRUE(log[2].starts_with("running a "));
  EXPECT_EQ(log[3], "answer");

  harness_.clear_log();
  ASSERT_TRUE(harness_.call("start_server", id_args("a")).ok);
  EXPECT_EQ(harness_.log(), (Log{"answer"}));  // already running
}

TEST_F(RegistryCommandsTest, AFailedAutoStartIsTriedAgainByStartServer) {
  asio::io_context ioc;
  asio::ip::tcp::acceptor holder(ioc, {asio::ip::address_v4::loopback(), 0});
  const auto port = holder.local_endpoint().port();
  const std::string p = std::to_string(port);
  auto cfg = server("a", port);
  cfg.auto_start = true;
  ASSERT_TRUE(harness_.call("add_server", cfg_args(cfg)).ok);
  ASSERT_TRUE(harness_.call("start_server", id_args("a")).ok);
  const std::string error = "error a " + p + " 端口 " + p + " 已被其他进程占用";
  EXPECT_EQ(harness_.log(), (Log{"config-changed", "starting a " + p + " 启动中…", error, "answer",
                                 "starting a " + p + " 启动中…", error, "answer"}));
}

TEST_F(RegistryCommandsTest, UpdateOfARunningServerRestartsItOnTheNewPort) {
  add_all({"a"});
  ASSERT_TRUE(harness_.call("start_server", id_args("a")).ok);
  asio::io_context ioc;
  std::uint16_t new_port = 0;
  {
    asio::ip::tcp::acceptor probe(ioc, {asio::ip::address_v4::loopback(), 0});
    new_port = probe.local_endpoint().port();
  }
  harness_.clear_log();
  auto cfg = server("a", new_port);
  cfg.name = "   ";  // no name check on update
  ASSERT_TRUE(harness_.call("update_server", cfg_args(cfg)).ok);
  const std::string p = std::to_string(new_port);
  EXPECT_EQ(harness_.log(),
            (Log{"stopped a 0 已停止", "config-changed", "starting a " + p + " 启动中…",
                 "running a " + p + " http://127.0.0.1:" + p + "/", "answer"}));
  EXPECT_EQ(config::load_servers(harness_.config_file()), std::vector<ServerConfig>{cfg});

#ifndef _WIN32
  // Same port again, right away: the old listener is already closed. Not under wine, where the
  // port follows the close with a lag under load (docs/windows.md).
  harness_.clear_log();
  ASSERT_TRUE(harness_.call("update_server", cfg_args(cfg)).ok);
  EXPECT_EQ(harness_.log().at(3), "running a " + p + " http://127.0.0.1:" + p + "/");
#endif
}

TEST_F(RegistryCommandsTest, UpdateOfAStoppedOrUnknownServerStartsNothing) {
  add_all({"a"});
  auto known = server("a", 1);
  known.auto_start = true;
  auto unknown = server("new");
  unknown.auto_start = true;
  ASSERT_TRUE(harness_.call("update_server", cfg_args(known)).ok);
  ASSERT_TRUE(harness_.call("update_server", cfg_args(unknown)).ok);
  EXPECT_EQ(harness_.log(), (Log{"config-changed", "answer", "config-changed", "answer"}));
  EXPECT_EQ(config::load_servers(harness_.config_file()),
            (std::vector<ServerConfig>{known, unknown}));

  auto gone = server("a");
  gone.root_dir = (home_.path() / "gone").string();
  const auto answer = harness_.call("update_server", cfg_args(gone));
  EXPECT_EQ(answer.text, "目录不存在或已被移动");
}

TEST_F(RegistryCommandsTest, RemoveServerStopsItAndToleratesUnknownIds) {
  add_all({"a", "b"});
  ASSERT_TRUE(harness_.call("start_server", id_args("a")).ok);
  harness_.clear_log();
  ASSERT_TRUE(harness_.call("remove_server", id_args("a")).ok);
  EXPECT_EQ(harness_.log(), (Log{"stopped a 0 已停止", "config-changed", "answer"}));
  EXPECT_FALSE(harness_.app().manager().running_port("a"));
  EXPECT_TRUE(std::filesystem::is_directory(site_));  // the folder is never touched

  std::filesystem::remove(harness_.config_file());
  harness_.clear_log();
  ASSERT_TRUE(harness_.call("remove_server", id_args("zzz")).ok);
  EXPECT_EQ(harness_.log(), (Log{"config-changed", "answer"}));
  EXPECT_EQ(config::load_servers(harness_.config_file()), std::vector<ServerConfig>{server("b")});
}

TEST_F(RegistryCommandsTest, ReorderServersPutsNamedIdsFirst) {
  struct Case {
    const char* ids;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {R"(["c","x","c"])", {"c", "a", "b"}},
      {R"([])", {"c", "a", "b"}},
      {R"(["b","a","c"])", {"b", "a", "c"}},
      {R"(["c"])", {"c", "b", "a"}},
  };
  add_all({"a", "b", "c"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids);
    harness_.clear_log();
    ASSERT_TRUE(harness_.call("reorder_servers", std::string(R"({"ids":)") + c.ids + "}").ok);
    EXPECT_EQ(harness_.log(), (Log{"config-changed", "answer"}));
    EXPECT_EQ(listed_ids(), c.order);
    std::vector<std::string> stored;
    for (const auto& cfg : config::load_servers(harness_.config_file())) {
      stored.push_back(cfg.id);
    }
    EXPECT_EQ(stored, c.order);
  }
}

TEST_F(RegistryCommandsTest, StartServerRefusesUnknownIdsAndMissingFolders) {
  add_all({"a"});
  std::filesystem::remove_all(site_);
  EXPECT_EQ(harness_.call("start_server", id_args("a")).text, "目录不存在或已被移动");
  EXPECT_EQ(harness_.call("start_server", id_args("zzz")).text, "server 不存在");
  ASSERT_TRUE(harness_.call("stop_server", id_args("a")).ok);
  ASSERT_TRUE(harness_.call("stop_all").ok);
  EXPECT_EQ(harness_.log(), (Log{"answer error", "answer error", "answer", "answer"}));
}

TEST_F(RegistryCommandsTest, StopServerAndStopAll) {
  add_all({"a", "b"});
  ASSERT_TRUE(harness_.call("start_server", id_args("a")).ok);
  ASSERT_TRUE(harness_.call("start_server", id_args("b")).ok);
  harness_.clear_log();
  ASSERT_TRUE(harness_.call("stop_server", id_args("a")).ok);
  EXPECT_EQ(harness_.log(), (Log{"stopped a 0 已停止", "answer"}));
  harness_.clear_log();
  ASSERT_TRUE(harness_.call("stop_all").ok);
  EXPECT_EQ(harness_.log(), (Log{"stopped b 0 已停止", "answer"}));
}

TEST_F(RegistryCommandsTest, ListServersWritesTheFrontendLine) {
  add_all({"a", "b"});
  ::testing::internal::CaptureStderr();
  const auto answer = harness_.call("list_servers");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(err, "[tollamo] 前端已连接，加载 2 个 server\n");
}

TEST_F(RegistryCommandsTest, ListStatusesAnswersTheLastEventOfEachServer) {
  EXPECT_EQ(harness_.call("list_statuses").text, "[]");
  asio::io_context ioc;
  asio::ip::tcp::acceptor holder(ioc, {asio::ip::address_v4::loopback(), 0});
  const auto taken = holder.local_endpoint().port();
  const std::string t = std::to_string(taken);
  add_all({"a", "c"});
  ASSERT_TRUE(harness_.call("add_server", cfg_args(server("b", taken))).ok);
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(harness_.call("start_server", id_args(id)).ok);
  }
  ASSERT_TRUE(harness_.call("stop_server", id_args("c")).ok);
  const std::string a = std::to_string(*harness_.app().manager().running_port("a"));

  const auto answer = harness_.call("list_statuses");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, R"([{"id":"a","status":"running","detail":"http://127.0.0.1:)" + a +
                             R"(/","port":)" + a +
                             R"(},{"id":"b","status":"error","detail":"端口 )" + t +
                             R"( 已被其他进程占用","port":)" + t +
                             R"(},{"id":"c","status":"stopped","detail":"已停止","port":0}])");

  // A removed server's last status goes with it.
  ASSERT_TRUE(harness_.call("remove_server", id_args("a")).ok);
  std::vector<std::string> left;
  for (const auto& item : Json::parse(harness_.call("list_statuses").text)) {
    left.push_back(item["id"].get<std::string>() + " " + item["status"].get<std::string>());
  }
  EXPECT_EQ(left, (std::vector<std::string>{"b error", "c stopped"}));
}

TEST_F(RegistryCommandsTest, PickDirAndPickFileShowThePickerOnTheUiThread) {
  TempHome home;
  AppHarness harness({}, /*inline_posts=*/false);
  auto& shell = harness.shell();
  struct Case {
    const char* command;
    const char* args;
    std::optional<std::string> start_dir;
    shell::PickResult result;
    testing::Answer answer;
  };
  const Case cases[] = {
      {"pick_dir", "{}", std::nullopt, {"/home/u/站点", std::nullopt}, {true, R"("/home/u/站点")"}},
      {"pick_dir", "{}", std::nullopt, {}, {true, "null"}},
      {"pick_dir", "{}", std::nullopt, {std::nullopt, "对话框失败"}, {false, "对话框失败"}},
      {"pick_file", "{}", std::nullopt, {"/s/a.html", std::nullopt}, {true, R"("/s/a.html")"}},
      {"pick_file", R"({"startDir":null})", std::nullopt, {}, {true, "null"}},
      {"pick_file", R"({"startDir":"   "})", std::nullopt, {}, {true, "null"}},
      {"pick_file", R"({"startDir":" /s "})", " /s ", {}, {true, "null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.args);
    const auto before = shell.pick_requests().size();
    auto answer = std::async(std::launch::async, [&] { return harness.call(c.command, c.args); });
    // The picker opens only when the UI thread runs the posted task.
    ASSERT_TRUE(shell.wait_for_posted(1));
    EXPECT_EQ(shell.pick_requests().size(), before);
    shell.script_pick(c.result);
    shell.run_posted();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto got = answer.get();
    EXPECT_EQ(got.ok, c.answer.ok);
    EXPECT_EQ(got.text, c.answer.text);

    const auto request = shell.pick_requests().back();
    const bool folder = std::string(c.command) == "pick_dir";
    EXPECT_EQ(request.folder, folder);
    EXPECT_EQ(request.start_dir, c.start_dir);
    if (folder) {
      EXPECT_EQ(request.title, "选择要作为 HTTP 根目录的文件夹");
      EXPECT_FALSE(request.filter.has_value());
    } else {
      EXPECT_EQ(request.title, "选择主页文件");
      ASSERT_TRUE(request.filter.has_value());
      EXPECT_EQ(request.filter->name, "网页文件");
      EXPECT_EQ(request.filter->extensions, (std::vector<std::string>{"html", "htm", "xhtml"}));
    }
  }
}

}  // namespace
}  // namespace tollamo::app
