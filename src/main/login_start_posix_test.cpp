// The page's switch on Linux, through the commands: the autostart file in a temporary HOME is
// written for this very program, read back, shown as blocked when the desktop disabled it,
// unblocked by turning it on, and removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "main/app_test_support.hpp"
#include "main/login_start.hpp"

namespace tollamo::app {
namespace {

using testing::AppHarness;
using testing::TempHome;

std::string this_program() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

class ScopedUnset {
 public:
  explicit ScopedUnset(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    unsetenv(name);
  }
  ~ScopedUnset() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LoginStartCommands, WriteReadBlockUnblockRemove) {
  TempHome home;
  ScopedUnset xdg("XDG_CONFIG_HOME");
  AppHarness harness;
  const std::filesystem::path file = home.path() / ".config" / "autostart" / "tollamo.desktop";
  const std::string off = R"({"on":false,"blocked":false,"note":""})";
  const std::string on = R"({"on":true,"blocked":false,"note":""})";

  EXPECT_EQ(harness.call("login_start").text, off);
  auto answer = harness.call("set_login_start", R"({"on":true})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, on);
  const std::string text = testing::read_file(file);
  EXPECT_NE(text.find("\nExec=\"" + this_program() + "\" --hidden\n"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  EXPECT_EQ(harness.call("login_start").text, on);

  // The desktop's "startup applications" turns an entry off by adding Hidden=true.
  std::ofstream(file, std::ios::app) << "Hidden=true\n";
  answer = harness.call("login_start");
  EXPECT_EQ(answer.text, R"({"on":false,"blocked":true,"note":"已在系统的“启动应用程序”设置中停用；打开开关会重新启用。"})");
  answer = harness.call("set_login_start", R"({"on":true})");
  EXPECT_EQ(answer.text, on);
  EXPECT_EQ(testing::read_file(file).find("Hidden"), std::string::npos);

  answer = harness.call("set_login_start", R"({"on":false})");
  EXPECT_EQ(answer.text, off);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Off again when there is nothing is not a failure.
  EXPECT_EQ(harness.call("set_login_start", R"({"on":false})").text, off);

  for (const char* bad : {"{}", R"({"on":1})", R"({"on":"true"})"}) {
    SCOPED_TRACE(bad);
    answer = harness.call("set_login_start", bad);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "参数错误：set_login_start 需要布尔值 on");
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(LoginStartCommands, XdgConfigHomeAndAnUnwritableFolder) {
  TempHome home;
  const std::filesystem::path config = home.path() / "cfg";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  AppHarness harness;
  auto answer = harness.call("set_login_start", R"({"on":true})");
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_TRUE(std::filesystem::exists(config / "autostart" / "tollamo.desktop"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".config"));

  // A file where the folder should be: the failure names the file, and nothing claims success.
  std::filesystem::remove_all(config);
  std::ofstream(config) << "not a folder";
  answer = harness.call("set_login_start", R"({"on":true})");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("无法写入登录启动项 " + (config / "autostart").string() +
                                      "/tollamo.desktop："))
      << answer.text;
}

}  // namespace
}  // namespace tollamo::app
