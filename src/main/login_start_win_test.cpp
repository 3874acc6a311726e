// The page's switch on Windows, through the commands, in a registry of the test's own: the Run
// value holds this program quoted with --hidden, Task Manager's block shows the switch off,
// turning it on lifts the block, and off removes both values.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "main/app_test_support.hpp"
#include "main/login_start.hpp"
#include "shell/win/test_registry.hpp"
#include "shell/win/text.hpp"

namespace tollamo::app {
namespace {

using testing::AppHarness;
using testing::TempHome;

const wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kApproved[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::optional<std::wstring> run_value() {
  wchar_t data[2048];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, kRun, L"Tollamo", RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

bool approved_value_exists() {
  return RegGetValueW(HKEY_CURRENT_USER, kApproved, L"Tollamo", RRF_RT_ANY, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS;
}

void set_approved(std::uint8_t first) {
  std::vector<std::uint8_t> data(12, 0);
  data[0] = first;
  RegSetKeyValueW(HKEY_CURRENT_USER, kApproved, L"Tollamo", REG_BINARY, data.data(),
                  static_cast<DWORD>(data.size()));
}

TEST(LoginStartCommands, RunValueAndTaskManagersBlock) {
  TempHome home;
  shell::testing::ScopedRegistry registry;
  ASSERT_TRUE(registry.ready());
  AppHarness harness;
  const std::string off = R"({"on":false,"blocked":false,"note":""})";
  const std::string on = R"({"on":true,"blocked":false,"note":""})";
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);

  EXPECT_EQ(harness.call("login_start").text, off);
  auto answer = harness.call("set_login_start", R"({"on":true})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, on);
  EXPECT_EQ(run_value(), L"\"" + std::wstring(self) + L"\" --hidden");

  set_approved(0x03);  // Task Manager: disabled
  EXPECT_EQ(harness.call("login_start").text,
            R"({"on":false,"blocked":true,"note":"已在任务管理器的“启动”页中禁用；打开开关会重新启用。"})");
  set_approved(0x02);  // enabled again in Task Manager
  EXPECT_EQ(harness.call("login_start").text, on);
  set_approved(0x03);
  EXPECT_EQ(harness.call("set_login_start", R"({"on":true})").text, on);
  EXPECT_FALSE(approved_value_exists());

  set_approved(0x03);
  EXPECT_EQ(harness.call("set_login_start", R"({"on":false})").text, off);
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_FALSE(approved_value_exists());
  EXPECT_EQ(harness.call("set_login_start", R"({"on":false})").text, off);

  // A value written by another copy of the program still starts at login: on, with a note.
  shell::testing::ScopedRegistry::set_text(HKEY_CURRENT_USER, kRun, L"Tollamo",
                                           L"\"D:\\旧\\tollamo.exe\" --hidden");
  EXPECT_EQ(harness.call("login_start").text,
            R"({"on":true,"blocked":false,"note":"登录启动项指向另一个程序：\"D:\\旧\\tollamo.exe\" --hidden；重新打开开关可改为当前程序。"})");
}

}  // namespace
}  // namespace tollamo::app
