#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "shell/win/single_instance.hpp"
#include "shell/win/text.hpp"

namespace tollamo::shell {
namespace {

using namespace std::chrono_literals;

// A unique application id per test, so tests never meet each other's instance.
std::string test_app_id(const char* name) {
  return std::string("com.tollamo.test.") + name + "." + std::to_string(GetCurrentProcessId());
}

// The primary's side: a message-only window of the instance class on a thread of its own, which
// records each hand-over.
class FakePrimary {
 public:
  FakePrimary(const std::string& app_id, const std::string& window_class) {
    std::promise<void> created;
    auto started = created.get_future();
    thread_ = std::thread([this, app_id, window_class, &created] {
      const std::wstring cls = to_wide(window_class);
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = cls.c_str();
      RegisterClassExW(&wc);
      hwnd_ = CreateWindowExW(0, cls.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      thread_id_ = GetCurrentThreadId();
      instance_ready(app_id);
      created.set_value();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageW(&msg);
      }
      DestroyWindow(hwnd_);
      UnregisterClassW(cls.c_str(), wc.hInstance);
    });
    started.wait();
  }
  ~FakePrimary() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

  std::future<LaunchHandOver> received() { return got_.get_future(); }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<FakePrimary*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_COPYDATA && self) {
      std::optional<LaunchHandOver> h = read_hand_over(reinterpret_cast<COPYDATASTRUCT*>(lp));
      if (!h) {
        return FALSE;
      }
      self->got_.set_value(*h);
      return TRUE;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND hwnd_ = nullptr;
  std::promise<LaunchHandOver> got_;
};

TEST(SingleInstanceWin, TheUserSidKeysTheNames) {
  const std::optional<std::string> sid = current_user_sid();
  ASSERT_TRUE(sid);
  EXPECT_EQ(sid->rfind("S-1-", 0), 0u) << *sid;
}

TEST(SingleInstanceWin, TheSecondLaunchHandsItsArgumentsToTheFirst) {
  const std::string app_id = test_app_id("handover");
  const WinInstanceClaim first = claim_instance(app_id, {{"first"}, "C:\\"}, 5s);
  ASSERT_EQ(first.kind, WinInstanceClaim::Kind::primary);
  FakePrimary primary(app_id, first.window_class);
  std::future<LaunchHandOver> received = primary.received();

  const LaunchHandOver second{{R"(C:\程序\tollamo.exe)", "--port", "8080"}, R"(D:\网站 目录)"};
  const WinInstanceClaim claim = claim_instance(app_id, second, 5s);
  EXPECT_EQ(claim.kind, WinInstanceClaim::Kind::handed_over);
  EXPECT_TRUE(claim.acknowledged);
  ASSERT_EQ(received.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(received.get(), second);
}

TEST(SingleInstanceWin, AFirstInstanceThatNeverGetsReadyCostsTheSecondOnlyItsTimeLimit) {
  const std::string app_id = test_app_id("notready");
  ASSERT_EQ(claim_instance(app_id, {}, 1s).kind, WinInstanceClaim::Kind::primary);
  const WinInstanceClaim claim = claim_instance(app_id, {{"second"}, ""}, 300ms);
  EXPECT_EQ(claim.kind, WinInstanceClaim::Kind::handed_over);
  EXPECT_FALSE(claim.acknowledged);
}

TEST(SingleInstanceWin, OnlyTaggedHandOversAreRead) {
  const std::string bytes = encode_hand_over({{"a"}, "b"});
  COPYDATASTRUCT good{kHandOverTag, static_cast<DWORD>(bytes.size()),
                      const_cast<char*>(bytes.data())};
  EXPECT_TRUE(read_hand_over(&good));
  COPYDATASTRUCT other_tag = good;
  other_tag.dwData = 1;
  EXPECT_FALSE(read_hand_over(&other_tag));
  COPYDATASTRUCT no_data{kHandOverTag, 10, nullptr};
  EXPECT_FALSE(read_hand_over(&no_data));
  EXPECT_FALSE(read_hand_over(nullptr));
}

}  // namespace
}  // namespace tollamo::shell
