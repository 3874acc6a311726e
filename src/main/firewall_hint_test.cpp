// ufw's settings file as the shell reads it: the last ENABLED line counts, quotes allowed. And
// what the Windows firewall's facts are told as: what blocks, where to change it, and no claim
// of what could not be read.
#include "main/firewall_hint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tollamo::app {
namespace {

TEST(FirewallHint, UfwSettingsFile) {
  const struct {
    const char* conf;
    bool enabled;
  } cases[] = {
      {"# /etc/ufw/ufw.conf\nENABLED=yes\nLOGLEVEL=low\n", true},
      {"ENABLED=no\nLOGLEVEL=low\n", false},
      {"ENABLED=\"yes\"\r\n", true},
      {"ENABLED=yes\nENABLED=no\n", false},
      {"#ENABLED=yes\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    EXPECT_EQ(ufw_enabled(c.conf), c.enabled);
  }
}

using Policy = WindowsFirewallFacts::Policy;

// Each cause by its first words, which say what is wrong; the where follows in each.
std::vector<std::string> heads(const std::vector<std::string>& causes) {
  std::vector<std::string> out;
  for (const std::string& c : causes) {
    out.push_back(c.substr(0, c.find("：")));
  }
  return out;
}

TEST(FirewallHint, WindowsCausesFromWhatWasRead) {
  constexpr unsigned kPriv = kPrivateProfile, kPub = kPublicProfile, kDom = kDomainProfile;
  constexpr unsigned kAll = kPriv | kPub | kDom;
  const std::string kPublicFirewallUnread =
      "网络被标记为公用网络，Windows 防火墙在公用网络上通常拦截其他设备的连接";
  const std::string kUnread =
      "无法读取防火墙状态。如果手机打不开，请在「Windows 安全中心 → 防火墙和网络保护 → "
      "允许应用通过防火墙」里查看 Tollamo 是否已为当前网络类型勾选。";
  const std::string kPublic = "网络被标记为公用网络，防火墙在公用网络上拦截了 Tollamo";
  const struct {
    const char* what;
    WindowsFirewallFacts facts;
    std::vector<std::string> heads;
  } cases[] = {
      {"nothing could be read: no claim", {std::nullopt, std::nullopt}, {kUnread}},
      {"a public network, the firewall unread",
       {true, std::nullopt},
       {kPublicFirewallUnread, kUnread}},
      {"private, allowed there", {false, Policy{kPriv, kAll, 0, kPriv, 0}}, {}},
      {"private, the firewall off", {false, Policy{kPriv, kPub, 0, 0, 0}}, {}},
      {"private, no rule",
       {false, Policy{kPriv, kAll, 0, 0, 0}},
       {"防火墙没有允许 tollamo.exe 的入站规则（专用）"}},
      {"private, allowed only on public",
       {false, Policy{kPriv, kAll, 0, kPub, 0}},
       {"防火墙没有允许 tollamo.exe 的入站规则（专用）"}},
      {"private, a block rule beside an allow rule",
       {false, Policy{kPriv, kAll, 0, kAll, kPriv | kPub}},
       {"防火墙有阻止 tollamo.exe 的入站规则（专用），多半是首次提示时没有点「允许」"}},
      {"private, blocking everything",
       {false, Policy{kPriv, kAll, kPriv, kAll, kPriv}},
       {"防火墙设为阻止所有传入连接（专用）"}},
      {"public, allowed on public too", {true, Policy{kPub, kAll, 0, kPub, 0}}, {}},
      {"public, allowed on private only", {true, Policy{kPub, kAll, 0, kPriv, 0}}, {kPublic}},
      {"public, no rule at all",
       {true, Policy{kPub, kAll, 0, 0, 0}},
       {kPublic, "防火墙没有允许 tollamo.exe 的入站规则（专用）"}},
      {"public, blocked on private",
       {true, Policy{kPub, kAll, 0, 0, kPriv | kPub}},
       {kPublic, "防火墙有阻止 tollamo.exe 的入站规则（专用），多半是首次提示时没有点「允许」"}},
      {"public, the firewall off on private", {true, Policy{kPub, kPub, 0, 0, 0}}, {kPublic}},
      {"the network list unread: the firewall's profile says public",
       {std::nullopt, Policy{kPub, kAll, 0, kPriv, 0}},
       {kPublic}},
      {"domain and public in use, neither allowed",
       {true, Policy{kDom | kPub, kAll, 0, kPriv, 0}},
       {kPublic, "防火墙没有允许 tollamo.exe 的入站规则（域）"}},
      {"no network in use", {false, Policy{0, kAll, 0, 0, 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> causes = windows_firewall_causes(c.facts);
    EXPECT_EQ(heads(causes), c.heads);
    for (const std::string& cause : causes) {
      // Each says where to change it, in Windows' own words, and ends as a sentence.
      EXPECT_TRUE(cause.find("「") != std::string::npos && cause.ends_with("。")) << cause;
    }
  }
  // Where: the switch of the network's type, the program's tick for the profile missing it.
  const auto causes = windows_firewall_causes({true, Policy{kPub, kAll, 0, 0, 0}});
  ASSERT_EQ(causes.size(), 2u);
  EXPECT_EQ(
      causes[0],
      kPublic + "：请在「设置 → 网络和 Internet → 属性」里把网络配置文件类型改为「专用网络」。");
  EXPECT_EQ(
      causes[1],
      "防火墙没有允许 tollamo.exe 的入站规则（专用）：请在「Windows 安全中心 → 防火墙和网络保护 → "
      "允许应用通过防火墙」里点「更改设置」，为 Tollamo 勾选「专用」；列表里没有它时，点「允许其他应用」"
      "添加 tollamo.exe。");
  EXPECT_EQ(heads(windows_firewall_causes({false, Policy{kPriv | kDom, kAll, 0, 0, 0}})),
            std::vector<std::string>{"防火墙没有允许 tollamo.exe 的入站规则（域、专用）"});
}

}  // namespace
}  // namespace tollamo::app
