#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/utf8_path.hpp"
#include "shell/win/browser_window.hpp"
#include "shell/win/test_registry.hpp"
#include "shell/win/text.hpp"

namespace tollamo::shell {
namespace {

const std::wstring kEdgeKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
const std::wstring kChromeKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";

TEST(QuoteWindowsArgumentWin, CommandLineToArgvReadsBackEveryArgument) {
  const std::vector<std::string> args = {
      "plain", "", "two words", R"(say "hi")", R"(C:\with space\)", R"(a\"b)", R"(a\\b)",
      R"(\\server\share\)", "\"", "\\", "tab\tin", R"(--user-data-dir=C:\文件夹 名\)",
      "http://127.0.0.1:1/index.html#t=ab&x=\"y\"",
  };
  const std::string line = windows_command_line(R"(C:\Program Files\浏览器\b.exe)", args);
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(to_wide(line).c_str(), &count);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
  EXPECT_EQ(to_utf8(argv[0]), R"(C:\Program Files\浏览器\b.exe)");
  for (std::size_t i = 0; i < args.size(); ++i) {
    SCOPED_TRACE(args[i]);
    EXPECT_EQ(to_utf8(argv[i + 1]), args[i]);
  }
  LocalFree(argv);
}

TEST(RegistryAppPath, ReadsTheDefaultValueOfEitherHiveAndExpandsIt) {
  testing::ScopedRegistry registry;
  ASSERT_TRUE(registry.ready());
  EXPECT_FALSE(registry_app_path(RegistryHive::current_user, "msedge.exe"));
  EXPECT_FALSE(registry_app_path(RegistryHive::local_machine, "msedge.exe"));

  testing::ScopedRegistry::set_text(HKEY_LOCAL_MACHINE, kEdgeKey, nullptr,
                                    L"C:\\Program Files (x86)\\Microsoft\\Edge\\msedge.exe");
  testing::ScopedRegistry::set_text(HKEY_CURRENT_USER, kChromeKey, nullptr,
                                    L"\"%TOLLAMO_TEST_ROOT%\\谷歌\\chrome.exe\"", REG_EXPAND_SZ);
  // A named value is not the registration.
  testing::ScopedRegistry::set_text(HKEY_CURRENT_USER, kEdgeKey, L"Path", L"C:\\Elsewhere");
  SetEnvironmentVariableW(L"TOLLAMO_TEST_ROOT", L"D:\\软件");

  EXPECT_EQ(registry_app_path(RegistryHive::local_machine, "msedge.exe"),
            R"(C:\Program Files (x86)\Microsoft\Edge\msedge.exe)");
  EXPECT_FALSE(registry_app_path(RegistryHive::current_user, "msedge.exe"));
  EXPECT_EQ(registry_app_path(RegistryHive::current_user, "chrome.exe"),
            R"("D:\软件\谷歌\chrome.exe")");
  EXPECT_FALSE(registry_app_path(RegistryHive::local_machine, "chrome.exe"));
  SetEnvironmentVariableW(L"TOLLAMO_TEST_ROOT", nullptr);
}

TEST(FindInstalledBrowser, TakesTheRegisteredBrowserWhoseFileExists) {
  testing::ScopedRegistry registry;
  ASSERT_TRUE(registry.ready());
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / config::path_from_utf8("tollamo 浏览器测试");
  std::filesystem::create_directories(dir / L"Chrome");
  const std::filesystem::path chrome = dir / L"Chrome" / L"chrome.exe";
  std::ofstream(chrome).put('x');
  const std::string chrome_text = config::path_to_utf8(chrome);

  EXPECT_FALSE(find_installed_browser());
  // Edge registered but not there; Chrome there.
  testing::ScopedRegistry::set_text(HKEY_LOCAL_MACHINE, kEdgeKey, nullptr,
                                    (dir / L"Edge" / L"msedge.exe").wstring());
  testing::ScopedRegistry::set_text(HKEY_LOCAL_MACHINE, kChromeKey, nullptr,
                                    L"\"" + chrome.wstring() + L"\"");
  EXPECT_EQ(find_installed_browser(), chrome_text);
  // A folder named like the program is not the program.
  std::filesystem::create_directories(dir / L"Edge" / L"msedge.exe");
  EXPECT_EQ(find_installed_browser(), chrome_text);

  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tollamo::shell
