// The page host with the program's own command table and App, in a scratch profile folder:
// the page's calls change the real config file and start real servers, their events reach the
// page in order, and a client without the token or from another origin changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/config_store.hpp"
#include "config/scoped_profile_folder.hpp"
#include "config/utf8_path.hpp"
#include "main/app.hpp"
#include "main/command_table.hpp"
#include "main/runtime.hpp"
#include "shell/page/host_test_support.hpp"
#include "shell/page/test_shell.hpp"

namespace tollamo::shell {
namespace {

using namespace testing;
using Json = nlohmann::json;

class PageBridgeAppTest : public ::testing::Test {
 protected:
  PageBridgeAppTest() {
    site_ = home_.path() / config::path_from_utf8("站点");
    std::filesystem::create_directories(site_);
    PageHostConfig c;
    c.assets = embedded_assets();
    c.post_to_ui = ui_.poster();
    std::string error;
    host_ = PageHost::start(std::move(c), &error);
    EXPECT_TRUE(host_) << error;
    shell_.emplace(*host_, ui_);
    app_.emplace(*shell_, runtime_, std::vector<config::ServerConfig>{});
    app::add_registry_commands(table_);
    app::add_utility_commands(table_);
    app::add_selftest_commands(table_);
    host_->set_command_handler(
        [this](const std::string& name, const std::string& args, BridgeReply reply) {
          table_.dispatch(*app_, name, args, std::move(reply));
        });
    port_ = host_->port();
    token_ = token_of(host_->window_url());
  }
  ~PageBridgeAppTest() override {
    host_->set_command_handler(nullptr);
    auto stopped = std::make_shared<std::promise<void>>();
    table_.dispatch(*app_, "stop_all", "{}",
                    [stopped](bool, std::string) { stopped->set_value(); });
    EXPECT_EQ(stopped->get_future().wait_for(kWait), std::future_status::ready);
    runtime_.stop();
  }
  static std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string server_json(const std::string& id) const {
    return Json{{"id", id},
                {"name", "站点 " + id},
                {"root_dir", config::path_to_utf8(site_)},
                {"port", 0},
                {"index_file", ""},
                {"auto_start", false},
                {"lan_access", false},
                {"spa_fallback", false},
                {"created_at", "2024-01-01T00:00:00Z"}}
        .dump();
  }
  static std::string call(int id, const std::string& cmd, const std::string& args) {
    return Json{{"t", "call"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump();
  }
  // Reads messages until the reply to `id`; the events seen on the way are kept in `events`.
  static Json reply_to(BridgeClient& page, int id, std::vector<Json>* events = nullptr) {
    for (;;) {
      std::optional<std::string> m = page.read();
      if (!m) {
        ADD_FAILURE() << "the socket closed before the reply to " << id;
        return nullptr;
      }
      Json msg = Json::parse(*m);
      if (msg["t"] == "reply" && msg["id"] == id) {
        return msg;
      }
      if (events && msg["t"] == "event") {
        events->push_back(msg);
      }
    }
  }
  bool config_file_exists() const { return std::filesystem::exists(config::config_file_path()); }

  config::testing::ScopedProfileFolder home_;
  std::filesystem::path site_;
  UiThread ui_;
  app::Runtime runtime_{2};
  std::unique_ptr<PageHost> host_;
  std::optional<PageTestShell> shell_;
  std::optional<app::App> app_;
  app::CommandTable table_;
  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(PageBridgeAppTest, ThePageRunsTheProgramsCommandsAndHearsTheirEventsInOrder) {
  BridgeClient page;
  ASSERT_EQ(page.open_as_page(port_), 101);
  ASSERT_TRUE(page.authenticate(token_));

  ASSERT_TRUE(page.send(call(1, "add_server", R"({"cfg":)" + server_json("s1") + "}")));
  Json r = reply_to(page, 1);
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_NE(read_text(config::config_file_path()).find("\"s1\""), std::string::npos);

  ASSERT_TRUE(page.send(call(2, "list_servers", "{}")));
  r = reply_to(page, 2);
  ASSERT_EQ(r["ok"], true) << r.dump();
  const Json listed = Json::parse(r["value"].get<std::string>());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "站点 s1");

  // A command's own failure arrives as its text.
  ASSERT_TRUE(page.send(call(3, "remove_server", "{}")));
  r = reply_to(page, 3);
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("内部错误：缺少 server ID"), std::string::npos)
      << r["error"];
  ASSERT_TRUE(page.send(call(4, "no_such_command", "{}")));
  EXPECT_EQ(reply_to(page, 4)["ok"], false);

  // Starting a server: its events come to the page in the order the manager emitted them.
  std::vector<Json> events;
  ASSERT_TRUE(page.send(call(5, "start_server", R"({"id":"s1"})")));
  EXPECT_EQ(reply_to(page, 5, &events)["ok"], true);
  while (events.size() < 2) {
    std::optional<std::string> m = page.read();
    ASSERT_TRUE(m);
    Json msg = Json::parse(*m);
    if (msg["t"] == "event") {
      events.push_back(msg);
    }
  }
  std::vector<std::string> statuses;
  for (const Json& e : events) {
    EXPECT_EQ(e["event"], "status-changed");
    statuses.push_back(Json::parse(e["payload"].get<std::string>())["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"starting", "running"}));
}

TEST_F(PageBridgeAppTest, ClientsWithoutTheTokenOrFromElsewhereChangeNothing) {
  const std::string add = call(1, "add_server", R"({"cfg":)" + server_json("x") + "}");
  const std::string other = "http://127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1);
  {
    SCOPED_TRACE("a page on another loopback port");
    BridgeClient c;
    EXPECT_EQ(c.open(port_, "127.0.0.1:" + std::to_string(port_), other), 403);
  }
  {
    SCOPED_TRACE("a command with no token");
    BridgeClient c;
    ASSERT_EQ(c.open_as_page(port_), 101);
    ASSERT_TRUE(c.send(add));
    EXPECT_TRUE(c.read_until_closed().empty());
  }
  {
    SCOPED_TRACE("a wrong token");
    BridgeClient c;
    ASSERT_EQ(c.open_as_page(port_), 101);
    ASSERT_TRUE(c.send(R"({"t":"auth","token":"00000000000000000000000000000000"})"));
    c.send(add);
    EXPECT_TRUE(c.read_until_closed().empty());
  }
  {
    SCOPED_TRACE("a plain request");
    auto res = raw_http(
        port_, "POST /.tollamo/bridge HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                   "\r\nContent-Length: " + std::to_string(add.size()) + "\r\n\r\n" + add);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 405);
  }
  // The page, with the token, sees the list as it was: empty, and never saved.
  BridgeClient page;
  ASSERT_EQ(page.open_as_page(port_), 101);
  ASSERT_TRUE(page.authenticate(token_));
  ASSERT_TRUE(page.send(call(9, "list_servers", "{}")));
  const Json r = reply_to(page, 9);
  EXPECT_EQ(r["value"], "[]");
  EXPECT_FALSE(config_file_exists());
}

}  // namespace
}  // namespace tollamo::shell
