#include <windows.h>
// windows.h first: shellapi.h builds on it.

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/console_launcher.hpp"

namespace tollamo::app {
namespace {

std::vector<std::wstring> argv_of(const std::wstring& line) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(wide, wide + count);
  LocalFree(wide);
  return out;
}

TEST(ConsoleLauncher, HandsOnTheArgumentsAsWritten) {
  struct Case {
    const wchar_t* line;
    const wchar_t* rest;
  };
  const Case cases[] = {
      {L"tollamo --serve 名称", L"--serve 名称"},
      {L"tollamo.com", L""},
      {L"tollamo   \t --selftest", L"--selftest"},
      {L"\"C:\\Program Files\\Tollamo\\tollamo.com\" --serve \"业主 方案\" --port 0",
       L"--serve \"业主 方案\" --port 0"},
      // A quoted name ends at its closing quote even without a blank after it.
      {L"\"C:\\a b\\tollamo\"--lan", L"--lan"},
      {L"C:\\tools\\tollamo.com \"a\\\"b\" \\\\server\\share\\", L"\"a\\\"b\" \\\\server\\share\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.line)));
    const std::wstring rest = arguments_after_program(c.line);
    EXPECT_EQ(rest, c.rest);
    // The program started with the rest reads the arguments the launcher was given.
    std::vector<std::wstring> given = argv_of(c.line);
    std::vector<std::wstring> handed = argv_of(L"\"C:\\x\\tollamo.exe\" " + rest);
    given.erase(given.begin());
    handed.erase(handed.begin());
    EXPECT_EQ(handed, given);
  }
}

TEST(ConsoleLauncher, StartsTheProgramInItsOwnFolder) {
  EXPECT_EQ(program_beside(L"C:\\Users\\李\\AppData\\Local\\Programs\\Tollamo\\tollamo.com"),
            L"C:\\Users\\李\\AppData\\Local\\Programs\\Tollamo\\tollamo.exe");
  EXPECT_EQ(program_beside(L"\\\\server\\share\\tollamo.com"), L"\\\\server\\share\\tollamo.exe");
  EXPECT_EQ(program_beside(L"Z:/tmp/x/TOLLAMO.COM"), L"Z:/tmp/x/tollamo.exe");
}

}  // namespace
}  // namespace tollamo::app
