#include "main/command_table.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "main/app_test_support.hpp"

namespace tollamo::app {
namespace {

using testing::AppHarness;
using testing::TempHome;

TEST(CommandTable, RejectsUnknownNamesAndMalformedArgumentsWithoutRunning) {
  TempHome home;
  AppHarness harness;
  struct Case {
    const char* command;
    const char* args;
    std::vector<const char*> mentions;  // the rejection names the command and the key
  };
  const Case cases[] = {
      {"no_such_command", "{}", {"no_such_command"}},
      {"List_Servers", "{}", {"List_Servers"}},
      {"remove_server", "{}", {"remove_server", "id"}},
      {"remove_server", R"({"id":5})", {"remove_server", "id"}},
      {"remove_server", R"({"id":null})", {"remove_server", "id"}},
      {"reorder_servers", R"({"ids":"a"})", {"reorder_servers", "ids"}},
      {"reorder_servers", R"({"ids":["a",1]})", {"reorder_servers", "ids"}},
      {"add_server", R"({"cfg":{"id":"a"}})", {"add_server", "cfg"}},
      {"add_server", R"({"config":{}})", {"add_server", "cfg"}},
      {"pick_file", R"({"startDir":3})", {"pick_file", "startDir"}},
      {"qr_svg", "{}", {"qr_svg", "url"}},
      {"open_url", R"({"url":["x"]})", {"open_url", "url"}},
      {"list_servers", "[]", {"list_servers"}},
      {"list_servers", "", {"list_servers"}},
      {"list_servers", "{", {"list_servers"}},
      {"list_servers", R"({"a":1,"a":2})", {"list_servers"}},  // repeated key
      {"list_servers", "{} {}", {"list_servers"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const auto answer = harness.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    for (const char* word : c.mentions) {
      EXPECT_NE(answer.text.find(word), std::string::npos) << answer.text;
    }
  }
  EXPECT_EQ(harness.call("no_such_command").text, "未知命令：no_such_command");
  EXPECT_EQ(harness.call("remove_server").text, "命令 remove_server 缺少参数 id");
  // Nothing ran: no picker, no open action, no event, no file.
  EXPECT_TRUE(harness.shell().pick_requests().empty());
  EXPECT_TRUE(harness.shell().opened().empty());
  EXPECT_TRUE(harness.shell().page_events().empty());
  EXPECT_FALSE(std::filesystem::exists(harness.config_file()));
}

TEST(CommandTable, OnDeliveryCommandsAnswerOnTheCallingThreadAndTasksOnTheRuntime) {
  TempHome home;
  AppHarness harness;
  auto& table = harness.table();
  EXPECT_EQ(table.runs("list_servers"), Runs::on_delivery);
  EXPECT_EQ(table.runs("reorder_servers"), Runs::on_delivery);
  EXPECT_EQ(table.runs("qr_svg"), Runs::on_delivery);
  EXPECT_EQ(table.runs("add_server"), Runs::task);
  EXPECT_EQ(table.runs("pick_file"), Runs::task);
  EXPECT_EQ(table.runs("selftest_done_typo"), std::nullopt);

  const auto caller = std::this_thread::get_id();
  std::thread::id list_thread;
  table.dispatch(harness.app(), "list_servers", "{}", [&](bool ok, std::string) {
    list_thread = ok ? std::this_thread::get_id() : caller;
  });
  EXPECT_EQ(list_thread, caller);  // answered before dispatch returned

  std::promise<std::thread::id> task_thread;
  table.dispatch(harness.app(), "stop_all", "{}",
                 [&](bool, std::string) { task_thread.set_value(std::this_thread::get_id()); });
  auto future = task_thread.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(future.get(), caller);
}

TEST(CommandTable, AThrowingHandlerAnswersOnceWithAnError) {
  TempHome home;
  AppHarness harness;
  CommandTable table;
  table.add_sync("boom", [](App&, const config::Json&) -> config::Result<config::Json> {
    throw std::runtime_error("炸了");
  });
  table.add_task("boom_task",
                 [](App&, config::Json) -> boost::asio::awaitable<config::Result<config::Json>> {
                   throw std::runtime_error("也炸了");
                   co_return config::Json(nullptr);
                 });
  for (const char* name : {"boom", "boom_task"}) {
    SCOPED_TRACE(name);
    std::promise<std::pair<bool, std::string>> answer;
    int replies = 0;
    table.dispatch(harness.app(), name, "{}", [&](bool ok, std::string text) {
      if (++replies == 1) {
        answer.set_value({ok, text});
      }
    });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [ok, text] = future.get();
    EXPECT_FALSE(ok);
    EXPECT_NE(text.find(name), std::string::npos);
    EXPECT_NE(text.find("炸了"), std::string::npos);
    EXPECT_EQ(replies, 1);
  }
}

}  // namespace
}  // namespace tollamo::app
