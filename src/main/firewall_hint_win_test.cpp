// The firewall as this system tells it through COM, and the command the QR dialog asks once it
// has waited for a phone in vain. Wine has the network list (its one network is public) and a
// firewall policy object whose every reading fails: the answer then says that the firewall
// could not be read and claims nothing of its rules.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <string>

#include "main/app_test_support.hpp"
#include "main/firewall_hint.hpp"

namespace tollamo::app {
namespace {

using testing::AppHarness;
using testing::TempHome;

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(FirewallHintWin, TheCommandTellsWhatThisSystemLetsBeRead) {
  const WindowsFirewallFacts facts = read_windows_firewall();
  // Read again on a thread that already has COM of the other kind (as a window's thread does):
  // the same facts, and the thread's COM is left as it was.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  const WindowsFirewallFacts again = read_windows_firewall();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);  // still the same
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(again.public_network, facts.public_network);
  ASSERT_EQ(again.firewall.has_value(), facts.firewall.has_value());
  if (under_wine()) {
    EXPECT_EQ(facts.public_network, std::optional<bool>(true));
    EXPECT_FALSE(facts.firewall.has_value());
  }

  TempHome home;
  AppHarness harness;
  const auto answer = harness.call("firewall_causes");
  ASSERT_TRUE(answer.ok) << answer.text;
  const config::Json causes = config::Json::parse(answer.text)["causes"];
  config::Json expected = config::Json::array();
  for (const std::string& c : windows_firewall_causes(facts)) {
    expected.push_back(c);
  }
  EXPECT_EQ(causes, expected);
  if (!facts.firewall) {
    ASSERT_FALSE(causes.empty());
    EXPECT_TRUE(causes.back().get<std::string>().starts_with("无法读取防火墙状态。")) << causes;
    for (const auto& c : causes) {
      EXPECT_EQ(c.get<std::string>().find("规则"), std::string::npos) << c;
    }
  }
}

}  // namespace
}  // namespace tollamo::app
