/*
 * Exercises loading and saving of the server list on a real file system, each test inside its own
 * temporary home folder. Failures are provoked by putting a folder where a file belongs or a file
 * where a folder belongs, which works without special permissions. The tests then compare the
 * exact error text and what is left in the config, temporary and backup files. Only the retry test
 * replaces the rename and sleep steps, so it can count attempts without waiting.
 */
#include "config/config_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "config/platform.hpp"
#include "config/save_steps.hpp"
#include "config/utf8_path.hpp"

namespace tollamo::config {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as stored, so comparisons are byte for byte. A file that cannot
// be opened reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
  // The stream is a temporary, so the file is flushed and closed by the end of this statement and
  // the next call sees the full text.
  std::ofstream(path, std::ios::binary) << text;
}

// The system texts of the failures the tests provoke: a file where a folder must be created,
// and a folder where a file is renamed to or written.
#ifdef _WIN32
constexpr const char* kFileInTheWay = "当文件已存在时，无法创建该文件。 (os error 183)";
constexpr const char* kFolderInTheWay = "拒绝访问。 (os error 5)";
#else
constexpr const char* kFileInTheWay = "Not a directory (os error 20)";
constexpr const char* kFolderInTheWay = "Is a directory (os error 21)";
#endif

// Between them the two entries hold non-ASCII text, backslashes, port 0 and empty strings, and
// each flag appears both set and clear.
const std::vector<ServerConfig> kList = {
    {"a1", "站点 一", R"(C:\www\一)", 8080, "index.html", true, false, true, "2024"},
    {"b2", "two", "/srv/two", 0, "", false, true, false, ""}};

// Sets an environment variable; nothing removes it.
void set_env(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // On Windows an empty value removes the variable, so there an empty string and no value come to
  // the same thing.
  _putenv_s(name, value ? value->c_str() : "");
#else
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
#endif
}

// A fresh folder used as HOME for the duration of a test. (On Windows the profile folder comes
// from the known-folder service and HOME means nothing.)
class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps test processes that run at the same time out of each other's
    // folders.
    home_ =
        fs::temp_directory_path() / ("tollamo-config-" + std::to_string(std::random_device{}()));
    fs::create_directories(home_);
    // When HOME was not set, old_home_ stays empty and TearDown unsets the variable again.
    if (const char* old = std::getenv("HOME")) {
      old_home_ = old;
    }
    set_env("HOME", path_to_utf8(home_));
  }
  void TearDown() override {
    set_env("HOME", old_home_);
    fs::remove_all(home_);
  }
  fs::path folder() const { return home_ / ".httpserver-manager"; }
  fs::path file() const { return folder() / "config.json"; }
  // Must match the name the save derives by replacing the extension of config.json; the backup
  // name instead comes from appending a suffix.
  fs::path tmp() const { return folder() / "config.json.tmp"; }
  fs::path bak() const { return folder() / "config.json.bak"; }

  fs::path home_;
  std::optional<std::string> old_home_;
};

#ifndef _WIN32
TEST_F(ConfigStore, PathFollowsHomeOnEveryCall) {
  EXPECT_EQ(config_file_path(), file());
  set_env("HOME", path_to_utf8(home_ / "other"));
  EXPECT_EQ(config_file_path(), home_ / "other" / ".httpserver-manager" / "config.json");
  const auto from_database = platform::password_database_home();
  ASSERT_TRUE(from_database.has_value());  // the test user has a home folder
  const fs::path expected = *from_database / ".httpserver-manager" / "config.json";
  // An empty HOME counts as missing, so the lookup falls through to the password database just as
  // it does when the variable is unset.
  set_env("HOME", "");
  EXPECT_EQ(config_file_path(), expected);
  set_env("HOME", std::nullopt);
  EXPECT_EQ(config_file_path(), expected);
}
#else
TEST_F(ConfigStore, PathIsInTheProfileFolderWhateverHomeSays) {
  // The system sets USERPROFILE to the same profile folder for every process.
  const char* profile = std::getenv("USERPROFILE");
  ASSERT_NE(profile, nullptr);
  const fs::path expected = path_from_utf8(profile) / ".httpserver-manager" / "config.json";
  EXPECT_EQ(config_file_path(), expected);
  EXPECT_TRUE(config_file_path().has_root_name());  // a drive, never the current folder
  set_env("HOME", std::nullopt);
  EXPECT_EQ(config_file_path(), expected);
}
#endif

TEST_F(ConfigStore, FirstSaveCreatesFolderAndFileAndLeavesNoTemporary) {
  EXPECT_TRUE(load_servers(file()).empty());
  EXPECT_FALSE(fs::exists(folder()));  // loading creates nothing

  ASSERT_TRUE(save_servers(file(), kList).ok());
  EXPECT_EQ(read_text(file()), write_config_file(kList));
  EXPECT_FALSE(fs::exists(tmp()));
  EXPECT_FALSE(fs::exists(bak()));
  EXPECT_EQ(load_servers(file()), kList);

  // A leftover temporary file is ignored when loading and replaced by the next save.
  write_text(tmp(), "garbage");
  EXPECT_EQ(load_servers(file()), kList);
  // Saving one entry over two shows that the list is replaced as a whole, not merged.
  ASSERT_TRUE(save_servers(file(), {kList[1]}).ok());
  EXPECT_EQ(load_servers(file()), std::vector<ServerConfig>{kList[1]});
  EXPECT_FALSE(fs::exists(tmp()));
}

TEST_F(ConfigStore, LoadGivesAnEmptyListForAnyUnreadableFileAndLeavesItAlone) {
  // One bad entry spoils the whole file: port 70000 is above 65535, and the byte FF can never
  // occur in UTF-8.
  const std::pair<const char*, std::string> cases[] = {
      {"invalid JSON", "{\"version\":1,"},
      {"missing servers", R"({"version":1})"},
      {"port out of range",
       R"({"version":1,"servers":[{"id":"a","name":"n","root_dir":"/","port":70000}]})"},
      {"not UTF-8",
       "{\"version\":1,\"servers\":[{\"id\":\"\xFF\",\"name\":\"n\",\"root_dir\":\"/\"}]}"},
      {"empty file", ""},
  };
  // write_text does not create folders, and nothing has been saved yet that would have made this
  // one.
  fs::create_directories(folder());
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    write_text(file(), text);
    EXPECT_TRUE(load_servers(file()).empty());
    EXPECT_EQ(read_text(file()), text);
    EXPECT_FALSE(fs::exists(bak()));
  }
  fs::remove(file());
  // On POSIX systems a folder can be opened for reading and fails only at the read itself, so this
  // also covers an error after a successful open.
  fs::create_directories(file());  // a folder where the file should be
  EXPECT_TRUE(load_servers(file()).empty());
}

TEST_F(ConfigStore, ReportsAFolderThatCannotBeCreated) {
  write_text(folder(), "a file where the folder belongs");
  const auto r = save_servers(file(), kList);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kFileInTheWay);
}

TEST_F(ConfigStore, ReportsATemporaryFileThatCannotBeWritten) {
  ASSERT_TRUE(save_servers(file(), kList).ok());
  // A folder under the temporary name makes opening it for writing fail. This happens before the
  // real file is touched, which is why the old list still loads below.
  fs::create_directories(tmp() / "inside");
  const auto r = save_servers(file(), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "写入临时配置失败");
  EXPECT_EQ(load_servers(file()), kList);
}

TEST_F(ConfigStore, ReportsBothFailuresWhenTheFileCanBeNeitherReplacedNorOverwritten) {
  // A folder is not a regular file, so the backup step passes it over and the save goes on to the
  // renames and the direct write, which both fail.
  fs::create_directories(file() / "inside");
  const auto started = std::chrono::steady_clock::now();
  const auto r = save_servers(file(), kList);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string("原子替换配置失败（") + kFolderInTheWay +
                           "），直接覆盖也失败：" + kFolderInTheWay);
  // All five renames fail and each is followed by a pause: 60 + 120 + 180 + 240 + 300 = 900 ms.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  // The temporary file is removed only after a successful direct write, so here the new list
  // survives in it.
  EXPECT_EQ(read_text(tmp()), write_config_file(kList));
  EXPECT_TRUE(fs::is_directory(file() / "inside"));
}

TEST_F(ConfigStore, RetriesTheRenameThenWritesInPlace) {
  struct Case {
    int failing_renames;
    std::vector<int> sleeps_ms;
  };
  // With 2 failures the third rename succeeds after pauses of 60 and 120 ms. With 5 or 9 the loop
  // ends after five tries, so both give the same pauses.
  const Case cases[] = {
      {0, {}},
      {2, {60, 120}},
      {4, {60, 120, 180, 240}},
      {5, {60, 120, 180, 240, 300}},  // then the direct write
      {9, {60, 120, 180, 240, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_renames);
    fs::remove_all(folder());
    int renames = 0;
    std::vector<int> sleeps;
    detail::SaveSteps steps = detail::real_save_steps();
    // Copied before the step is replaced, because the new step calls it once the planned failures
    // are used up.
    const auto real_rename = steps.rename;
    steps.rename = [&](const fs::path& from, const fs::path& to) {
      if (++renames <= c.failing_renames) {
        return std::make_error_code(std::errc::device_or_resource_busy);
      }
      return real_rename(from, to);
    };
    // Records the pause instead of sleeping, so the cases run without the real delays.
    steps.sleep = [&](std::chrono::milliseconds d) {
      sleeps.push_back(static_cast<int>(d.count()));
    };

    const auto r = detail::save_servers(file(), kList, steps);
    ASSERT_TRUE(r.ok()) << r.error();
    // The successful try counts too: 2 failures make 3 renames, while 9 are cut off at 5.
    EXPECT_EQ(renames, std::min(c.failing_renames + 1, 5));
    EXPECT_EQ(sleeps, c.sleeps_ms);
    EXPECT_EQ(read_text(file()), write_config_file(kList));
    EXPECT_FALSE(fs::exists(tmp()));
  }
}

TEST_F(ConfigStore, KeepsACopyOfAnUnreadableFileBeforeReplacingIt) {
  fs::create_directories(folder());
  // The backup has a single fixed name, so an earlier copy is overwritten by the latest unreadable
  // content.
  write_text(bak(), "an older copy");
  write_text(file(), "{ hand-edited, broken");
  EXPECT_TRUE(load_servers(file()).empty());
  ASSERT_TRUE(save_servers(file(), kList).ok());
  EXPECT_EQ(read_text(bak()), "{ hand-edited, broken");
  EXPECT_EQ(load_servers(file()), kList);

  // A readable file is replaced without a copy.
  fs::remove(bak());
  ASSERT_TRUE(save_servers(file(), {}).ok());
  EXPECT_FALSE(fs::exists(bak()));
}

TEST_F(ConfigStore, LeavesAnUnreadableFileInPlaceWhenNoCopyCanBeMade) {
  // Creates the config folder as well, and puts a folder where the backup would be written. The
  // save gives up before its first rename, so no retry pauses occur.
  fs::create_directories(bak() / "inside");
  write_text(file(), "not a list");
  const auto r = save_servers(file(), kList);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string("备份无法读取的配置文件失败：") + kFolderInTheWay);
  EXPECT_EQ(read_text(file()), "not a list");
}

}  // namespace
}  // namespace tollamo::config
