/*
 * Drives the command table through dispatch, with no window, and checks what reaches the
 * responder. AppHarness supplies the app, its table and a recording shell, and harness.call
 * returns the ok flag with the text. The tests cover rejected calls, the thread each kind of
 * command answers on, and exceptions turned into error replies. Replies that may come from the
 * runtime travel through a promise with a bounded wait.
 */
#include "main/command_table.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "main/app_test_support.hpp"

namespace tollamo::app {
namespace {

using testing::AppHarness;
using testing::TempHome;

TEST(CommandTable, RefusesMalformedCallsInWordsAUserUnderstandsWithoutRunning) {
  // Declared ahead of the harness so that it outlives it: locals are destroyed in reverse order.
  TempHome home;
  AppHarness harness;
  add_selftest_commands(harness.table());
  // A command reading a key that no program command uses.
  harness.table().add_sync("probe", [](App&, const config::Json& args) {
    // No row of kArgumentTexts has this key, so the general sentences kMissingOther and
    // kWrongOther are expected for it.
    auto value = string_arg("probe", args, "other");
    return value ? config::Result<config::Json>(config::Json(nullptr))
                 : config::Result<config::Json>(config::Error{value.error()});
  });
  const std::string port = "端口须为 0–65535 之间的整数（0 表示自动分配）";
  // Stops after the port key so that a row can supply the value and two closing braces, one for
  // the record and one for the arguments: 70000}} completes
  // {"cfg":{"id":"a","name":"n","root_dir":"/r","port":70000}}.
  const std::string record = R"({"id":"a","name":"n","root_dir":"/r","port":)";
  struct Case {
    const char* command;
    std::string args;
    std::string text;
  };
  // Texts are compared whole. A missing cfg is told by the argument reader and ends with command
  // and key, while a cfg that is present but malformed gets the record reader's text without that
  // ending.
  const Case cases[] = {
      {"no_such_command", "{}", "未知命令：no_such_command"},
      {"List_Servers", "{}", "未知命令：List_Servers"},
      {"remove_server", "{}", "内部错误：缺少 server ID（命令 remove_server 的参数 id）"},
      {"remove_server", R"({"id":5})",
       "内部错误：server ID 须为文本（命令 remove_server 的参数 id）"},
      {"start_server", R"({"id":null})",
       "内部错误：server ID 须为文本（命令 start_server 的参数 id）"},
      {"reorder_servers", "{}", "内部错误：缺少 server 顺序（命令 reorder_servers 的参数 ids）"},
      {"reorder_servers", R"({"ids":"a"})",
       "内部错误：server 顺序须为文本列表（命令 reorder_servers 的参数 ids）"},
      {"reorder_servers", R"({"ids":["a",1]})",
       "内部错误：server 顺序须为文本列表（命令 reorder_servers 的参数 ids）"},
      {"add_server", R"({"config":{}})",
       "内部错误：缺少 server 设置（命令 add_server 的参数 cfg）"},
      {"add_server", R"({"cfg":"a"})", "内部错误：server 设置须为 JSON 对象"},
      {"add_server", R"({"cfg":{"id":"a"}})", "内部错误：server 设置缺少名称"},
      {"add_server", R"({"cfg":)" + record + "70000}}", port},
      {"add_server", R"({"cfg":)" + record + "null}}", port},  // the editor's port field empty
      {"update_server", R"({"cfg":)" + record + "-1}}", port},
      {"update_server", R"({"cfg":{"id":"a","name":"n","root_dir":"/r","lan_access":1}})",
       "「允许局域网访问」只能是勾选或不勾选"},
      {"pick_file", R"({"startDir":3})",
       "内部错误：起始目录须为文本或留空（命令 pick_file 的参数 startDir）"},
      {"qr_svg", "{}", "内部错误：缺少网址（命令 qr_svg 的参数 url）"},
      {"open_url", R"({"url":["x"]})", "内部错误：网址须为文本（命令 open_url 的参数 url）"},
      {"reveal_dir", R"({"path":false})",
       "内部错误：目录路径须为文本（命令 reveal_dir 的参数 path）"},
      {"selftest_report", "{}", "内部错误：缺少自检报告内容（命令 selftest_report 的参数 line）"},
      {"selftest_check_order", R"({"ids":{}})",
       "内部错误：server 顺序须为文本列表（命令 selftest_check_order 的参数 ids）"},
      {"probe", "{}", "内部错误：缺少参数（命令 probe 的参数 other）"},
      {"probe", R"({"other":1})", "内部错误：参数取值无效（命令 probe 的参数 other）"},
      {"list_servers", "[]", "内部错误：命令 list_servers 的参数须为 JSON 对象"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const auto answer = harness.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.text);
  }
  // Unreadable argument text: the parser's own words follow.
  for (const char* args : {"", "{", R"({"a":1,"a":2})", "{} {}"}) {
    // A duplicate key and a second value after the first must fail just like empty or unclosed
    // text. Only the prefix is compared, since the rest is the parser's wording.
    SCOPED_TRACE(args);
    const auto answer = harness.call("list_servers", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("内部错误：命令 list_servers 的参数无法解析："))
        << answer.text;
  }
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
  // A default id matches no running thread, so the comparison below fails if the responder has not
  // run by the time dispatch returns.
  std::thread::id list_thread;
  table.dispatch(harness.app(), "list_servers", "{}", [&](bool ok, std::string) {
    list_thread = ok ? std::this_thread::get_id() : caller;
  });
  EXPECT_EQ(list_thread, caller);  // answered before dispatch returned

  std::promise<std::thread::id> task_thread;
  table.dispatch(harness.app(), "stop_all", "{}",
                 [&](bool, std::string) { task_thread.set_value(std::this_thread::get_id()); });
  auto future = task_thread.get_future();
  // Asserted rather than expected, because get() below would block for ever on a reply that never
  // came.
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
                   // Never reached, but the co_return makes this lambda a coroutine, so the
                   // exception is raised while the awaitable runs and not when the handler is
                   // called.
                   co_return config::Json(nullptr);
                 });
  for (const char* name : {"boom", "boom_task"}) {
    SCOPED_TRACE(name);
    std::promise<std::pair<bool, std::string>> answer;
    int replies = 0;
    table.dispatch(harness.app(), name, "{}", [&](bool ok, std::string text) {
      // A second set_value would throw, so only the first reply is stored and the counter reveals
      // an extra one.
      if (++replies == 1) {
        answer.set_value({ok, text});
      }
    });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [ok, text] = future.get();
    EXPECT_FALSE(ok);
    EXPECT_NE(text.find(name), std::string::npos);
    // The task's message contains the shorter one, so this search fits both commands.
    EXPECT_NE(text.find("炸了"), std::string::npos);
    EXPECT_EQ(replies, 1);
  }
}

}  // namespace
}  // namespace tollamo::app
