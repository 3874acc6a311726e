#include "tray/tray_menu.hpp"

#include <gtest/gtest.h>

namespace tollamo::tray {
namespace {

using shell::MenuEntry;

config::ServerConfig server(std::string id, std::string name) {
  config::ServerConfig cfg;
  cfg.id = std::move(id);
  cfg.name = std::move(name);
  cfg.root_dir = "/srv/site";
  return cfg;
}

MenuEntry item(std::string id, std::string label) {
  return {std::move(id), std::move(label)};
}
MenuEntry sep() {
  return {"", "", true};
}

TEST(TrayMenu, EmptyListStillHasBothSeparators) {
  const std::vector<MenuEntry> expected = {item("show", "显示主窗口"), sep(), sep(),
                                           item("stop_all", "全部停止"),
                                           item("quit", "退出 Tollamo")};
  EXPECT_EQ(build_menu({}, {{"gone", "running"}}), expected);
}

TEST(TrayMenu, LabelsFollowTheLastStatusWord) {
  struct Case {
    const char* status;  // null: no entry in the map
    const char* label;
  };
  const Case cases[] = {
      {"error", "■ 错误 — 文档站（点击重试）"},
      {"starting", "◐ 启动中 — 文档站"},
      {"running", "● 运行中 — 文档站（点击停止）"},
      {"stopped", "○ 文档站（点击启动）"},
      {"disabled", "○ 文档站（点击启动）"},
      {"Running", "○ 文档站（点击启动）"},
      {"", "○ 文档站（点击启动）"},
      {nullptr, "○ 文档站（点击启动）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status ? c.status : "(none)");
    StatusMap statuses;
    if (c.status) {
      statuses["s1"] = c.status;
    }
    const auto menu = build_menu({server("s1", "文档站")}, statuses);
    ASSERT_EQ(menu.size(), 6u);
    EXPECT_EQ(menu[2], item("toggle:s1", c.label));
  }
}

TEST(TrayMenu, ServersInListOrderAndStaleStatusesIgnored) {
  const StatusMap statuses = {{"b", "running"}, {"removed", "error"}, {"a", "error"}};
  const std::vector<MenuEntry> expected = {
      item("show", "显示主窗口"),
      sep(),
      item("toggle:b", "● 运行中 — Beta（点击停止）"),
      item("toggle:a", "■ 错误 — alpha_1（点击重试）"),
      item("toggle:c", "○ 中文 名称（点击启动）"),
      sep(),
      item("stop_all", "全部停止"),
      item("quit", "退出 Tollamo"),
  };
  EXPECT_EQ(
      build_menu({server("b", "Beta"), server("a", "alpha_1"), server("c", "中文 名称")}, statuses),
      expected);
}

TEST(TrayMenu, RenamingKeepsTheStatusSymbol) {
  const StatusMap statuses = {{"x", "running"}};
  EXPECT_EQ(build_menu({server("x", "旧名")}, statuses)[2].label, "● 运行中 — 旧名（点击停止）");
  EXPECT_EQ(build_menu({server("x", "新名")}, statuses)[2].label, "● 运行中 — 新名（点击停止）");
}

TEST(TrayMenu, ToggleTargetStripsEveryLeadingPrefix) {
  struct Case {
    const char* item_id;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"toggle:s1", "s1"},
      {"toggle:toggle:s1", "s1"},
      {"toggle:toggle:toggle:s1", "s1"},
      {"toggle:a:toggle:b", "a:toggle:b"},
      {"toggle:", ""},
      {"show", std::nullopt},
      {"stop_all", std::nullopt},
      {"Toggle:s1", std::nullopt},
      {" toggle:s1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item_id);
    EXPECT_EQ(toggle_target(c.item_id), c.target);
  }
}

}  // namespace
}  // namespace tollamo::tray
