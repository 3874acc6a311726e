// Console lines on Windows through a pipe: each one whole, in UTF-8. What a real console shows
// is read back in the Windows stage (tests/windows/wine_console.py), which needs wine's console.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/console.hpp"

namespace tollamo::console {
namespace {

// Points one standard handle elsewhere for the life of the object.
class ScopedStdHandle {
 public:
  ScopedStdHandle(DWORD which, HANDLE h) : which_(which), saved_(GetStdHandle(which)) {
    SetStdHandle(which_, h);
  }
  ~ScopedStdHandle() { SetStdHandle(which_, saved_); }

 private:
  DWORD which_;
  HANDLE saved_;
};

const std::vector<std::string> kLines = {
    "[serve] 业主方案汇报：根目录=Z:\\tmp\\方案 主页=(自动探测) 端口=8080 局域网=false SPA=false",
    "[serve] 未找到匹配的 server: 第二个",
    "[tollamo] 无法打开默认浏览器（错误 11）",
    "ascii only",
};

TEST(ConsoleLineWin, APipeGetsEachLineAsOneWriteOfItsUtf8Bytes) {
  // A message-mode pipe keeps the boundary of every write: each message read is one write.
  const std::wstring name =
      L"\\\\.\\pipe\\tollamo-console-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0,
                                   1 << 20, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();

  std::vector<std::string> messages;
  std::thread reader([&] {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(server, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
        break;  // the writing end closed
      }
      messages.emplace_back(buffer.data(), n);
    }
  });
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  {
    ScopedStdHandle redirected(STD_OUTPUT_HANDLE, client);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([] {
        for (int i = 0; i < kRounds; ++i) {
          for (const std::string& line : kLines) {
            out_line(line);
          }
        }
      });
    }
    for (auto& w : writers) {
      w.join();
    }
  }
  CloseHandle(client);
  reader.join();
  CloseHandle(server);

  ASSERT_EQ(messages.size(), kThreads * kRounds * kLines.size());
  const std::set<std::string> expected = {kLines[0] + "\n", kLines[1] + "\n", kLines[2] + "\n",
                                          kLines[3] + "\n"};
  for (const std::string& m : messages) {
    EXPECT_TRUE(expected.count(m)) << m;
  }
}

}  // namespace
}  // namespace tollamo::console
