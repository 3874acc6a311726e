// The config store against Windows file locks: another program holding config.json open.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "config/config_store.hpp"
#include "config/system_text.hpp"
#include "config/utf8_path.hpp"

namespace tollamo::config {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const std::vector<ServerConfig> kOld = {
    {"a1", "旧", R"(C:\www\旧)", 8080, "", false, false, false, ""}};
const std::vector<ServerConfig> kNew = {
    {"b2", "新", R"(D:\站点)", 0, "", true, true, true, "2025"}};

// A config folder under a Chinese folder name, with one saved list in it.
class ConfigStoreLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            path_from_utf8("配置测试-" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(save_servers(file(), kOld).ok());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path file() const { return root_ / ".httpserver-manager" / "config.json"; }
  fs::path tmp() const { return root_ / ".httpserver-manager" / "config.json.tmp"; }

  // Opens config.json the way another program might, until the handle is closed.
  HANDLE hold(DWORD share) const {
    return CreateFileW(file().c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  fs::path root_;
};

TEST_F(ConfigStoreLocks, SavesThroughWideNamesAndReadsWhileAnotherProgramWrites) {
  EXPECT_EQ(load_servers(file()), kOld);
  const HANDLE other = hold(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(load_servers(file()), kOld);  // the read shares with every other use
  EXPECT_TRUE(save_servers(file(), kNew).ok());
  CloseHandle(other);
  EXPECT_EQ(load_servers(file()), kNew);
  EXPECT_FALSE(fs::exists(tmp()));
}

TEST_F(ConfigStoreLocks, OverwritesInPlaceWhenTheFileCannotBeReplaced) {
  // Shared for reading and writing but not deletion: no rename can replace it.
  const HANDLE other = hold(FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const auto started = std::chrono::steady_clock::now();
  const auto r = save_servers(file(), kNew);
  const auto waited = std::chrono::steady_clock::now() - started;
  CloseHandle(other);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_EQ(read_text(file()), write_config_file(kNew));
  EXPECT_FALSE(fs::exists(tmp()));
}

TEST_F(ConfigStoreLocks, ReportsBothFailuresWhenTheFileCanBeReadOnly) {
  // Shared for reading only: neither a rename nor a write gets at it.
  const HANDLE other = hold(FILE_SHARE_READ);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const auto started = std::chrono::steady_clock::now();
  const auto r = save_servers(file(), kNew);
  const auto waited = std::chrono::steady_clock::now() - started;
  CloseHandle(other);
  ASSERT_FALSE(r.ok());
  // Replacing an open file is refused as access denied (so under wine) or as a sharing
  // violation, depending on the file system; the write is a sharing violation.
  const std::string write_text =
      "，直接覆盖也失败：另一个程序正在使用此文件，进程无法访问。 (os error 32)";
  EXPECT_TRUE(r.error() == "原子替换配置失败（拒绝访问。 (os error 5)）" + write_text ||
              r.error() ==
                  "原子替换配置失败（另一个程序正在使用此文件，进程无法访问。 (os error 32)）" +
                      write_text)
      << r.error();
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_EQ(read_text(tmp()), write_config_file(kNew));
  EXPECT_EQ(load_servers(file()), kOld);
}

TEST_F(ConfigStoreLocks, LeavesAFileHeldWithoutSharingAloneAtOnce) {
  // Not even readable, so the store cannot tell whether it holds a list worth a backup copy.
  const HANDLE other = hold(0);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const auto r = save_servers(file(), kNew);
  CloseHandle(other);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "备份无法读取的配置文件失败：另一个程序正在使用此文件，进程无法访问。 (os error 32)");
  EXPECT_EQ(load_servers(file()), kOld);
}

TEST(SystemText, GivesChineseTextsForKnownCodesAndTheSystemsForOthers) {
  EXPECT_EQ(system_text({10048, std::system_category()}),
            "通常每个套接字地址(协议/网络地址/端口)只允许使用一次。 (os error 10048)");
  EXPECT_EQ(system_text({5, std::system_category()}), "拒绝访问。 (os error 5)");
  // ERROR_INVALID_HANDLE has no text of ours: the system's, converted from UTF-16, trimmed.
  const std::string other = system_message(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(other.empty());
  EXPECT_NE(other.back(), '\n');
  EXPECT_NE(other.back(), ' ');
  EXPECT_EQ(system_message(0x2FFFFFFF), "未知错误");
  // A C runtime errno has no Win32 code to show.
  EXPECT_EQ(
      system_text(std::make_error_code(std::errc::no_such_file_or_directory)).find("os error"),
      std::string::npos);
}

}  // namespace
}  // namespace tollamo::config
