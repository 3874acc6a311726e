// Request paths against a real folder on Windows: whatever a request names, the file looked for
// lies inside the served folder, and no device is ever opened.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "config/utf8_path.hpp"
#include "site/file_source.hpp"
#include "site/folder_reader.hpp"
#include "site/percent_decode.hpp"
#include "site/target_path.hpp"

namespace tollamo::site {
namespace {

namespace fs = std::filesystem;
using config::path_from_utf8;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string content_of(const fs::path& path) {
  const std::optional<FileSource> file = FileSource::open_regular(path);
  if (!file) {
    return "(not opened)";
  }
  std::string text(static_cast<std::size_t>(file->size()), '\0');
  const auto got = file->read_at(std::span(text.data(), text.size()), 0);
  return got ? text.substr(0, *got) : "(read failed)";
}

// <temp>/映射-N/站点 is served; <temp>/映射-N/secret.txt lies beside it.
class WindowsPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            path_from_utf8("映射-" + std::to_string(std::random_device{}()));
    root_ = base_ / path_from_utf8("站点");
    fs::create_directories(root_ / "docs");
    write_text(base_ / "secret.txt", "SECRET");
    write_text(root_ / "index.html", "INDEX");
    write_text(root_ / path_from_utf8("首页 长文件名.html"), "LONG");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  // The file looked for by a raw request path, relative to the root ("" for the root itself).
  std::string target_of(std::string_view raw) const {
    const auto target = map_page_path(root_, to_lossy_utf8(percent_decode(raw)));
    if (!target) {
      return "(none)";
    }
    const fs::path relative = target->lexically_normal().lexically_relative(root_);
    const std::u8string text = relative.generic_u8string();
    return std::string(text.begin(), text.end());
  }

  fs::path base_;
  fs::path root_;
};

TEST_F(WindowsPaths, EveryRequestStaysInsideTheFolderOrNamesNothing) {
  struct Case {
    std::string_view raw;
    std::string_view target;  // relative to the root, "." for the root, "(none)": no file
  };
  const Case cases[] = {
      {"/index.html", "index.html"},
      {"/INDEX.HTML", "INDEX.HTML"},
      {"/%E9%A6%96%E9%A1%B5%20%E9%95%BF%E6%96%87%E4%BB%B6%E5%90%8D.html", "首页 长文件名.html"},
      // Pieces "." and ".." are dropped and never climb.
      {"/../index.html", "index.html"},
      {"/docs/../index.html", "docs/index.html"},
      {"/./docs/./", "docs"},
      // Backslashes separate names; a piece with ".." in it names nothing.
      {"/..%5Csecret.txt", "(none)"},
      {"/docs%5C..%5C..%5Csecret.txt", "(none)"},
      {"/docs%5Cindex.html", "docs/index.html"},
      // Drives, UNC and device-namespace prefixes.
      {"/C:/windows/win.ini", "(none)"},
      {"/C:%5Cwindows%5Cwin.ini", "(none)"},
      {"/Z:%5Cetc%5Cpasswd", "(none)"},
      {"/C:x", "(none)"},
      {"/Z:secret.txt", "(none)"},
      {"/%5C%5Cserver%5Cshare%5Csecret.txt", "(none)"},
      {"/%5C%5C%3F%5CC:%5Csecret.txt", "(none)"},
      {"/%5C%5C.%5CC:%5Csecret.txt", "(none)"},
      {"/%5Csecret.txt", "(none)"},
      // Trailing dots and blanks, which Windows drops when it opens a name.
      {"/...", "(none)"},
      {"/.. /secret.txt", "(none)"},
      {"/. ./secret.txt", "(none)"},
      {"/..%20%5Csecret.txt", "(none)"},
      {"/index.html.", "(none)"},
      {"/index.html%20", "(none)"},
      // Alternate data streams.
      {"/index.html::$DATA", "(none)"},
      {"/index.html:hidden", "(none)"},
      // Devices, also below a folder and with an extension.
      {"/CON", "(none)"},
      {"/con/", "(none)"},
      {"/nul.txt", "(none)"},
      {"/aux.html", "(none)"},
      {"/docs/COM1", "(none)"},
      {"/docs/con/", "(none)"},
      {"/docs/lpt1.log/x", "(none)"},
      {"/conout$", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(target_of(c.raw), c.target);
    if (const auto target = map_page_path(root_, to_lossy_utf8(percent_decode(c.raw)))) {
      EXPECT_NE(content_of(*target), "SECRET");
    }
  }
}

TEST_F(WindowsPaths, ShortNamesReachOnlyTheFileTheyStandFor) {
  const fs::path long_name = root_ / path_from_utf8("首页 长文件名.html");
  wchar_t short_path[MAX_PATH] = {};
  const DWORD n = GetShortPathNameW(long_name.c_str(), short_path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    GTEST_SKIP() << "this file system keeps no short names";
  }
  const fs::path short_file = fs::path(short_path).filename();
  const std::u8string name = short_file.u8string();
  const auto target = map_page_path(root_, "/" + std::string(name.begin(), name.end()));
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(content_of(*target), "LONG");
  // The parent's short name leads nowhere: ".." never climbs.
  EXPECT_EQ(target_of("/../secret.txt"), "secret.txt");
  EXPECT_EQ(content_of(*map_page_path(root_, "/../secret.txt")), "(not opened)");
}

TEST_F(WindowsPaths, DeviceNamesAreNeverOpenedOrProbed) {
  for (const char* name : {"CON", "nul", "NUL.txt", "aux.html", "COM1", "LPT2.log", "CONIN$"}) {
    SCOPED_TRACE(name);
    const fs::path path = root_ / path_from_utf8(name);
    EXPECT_EQ(probe_path(path).kind, EntryKind::missing);
    EXPECT_FALSE(FileSource::open_regular(path).has_value());
    EXPECT_TRUE(read_folder_entries(path).empty());
  }
  EXPECT_EQ(probe_path(root_ / "docs").kind, EntryKind::folder);
  EXPECT_EQ(probe_path(root_ / "index.html").kind, EntryKind::regular);
  EXPECT_EQ(probe_path(root_ / "missing.html").kind, EntryKind::missing);
  EXPECT_FALSE(FileSource::open_regular(root_ / "docs").has_value());
}

TEST_F(WindowsPaths, ListsWideNamesAsUtf8) {
  const auto entries = read_folder_entries(root_);
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& e : entries) {
    seen.emplace_back(e.name, e.is_folder);
  }
  std::sort(seen.begin(), seen.end());
  const std::vector<std::pair<std::string, bool>> expected = {
      {"docs", true}, {"index.html", false}, {"首页 长文件名.html", false}};
  EXPECT_EQ(seen, expected);
}

// A Windows name may hold a surrogate without its pair. It is listed with its own bytes (shown
// as U+FFFD) and the request that carries those bytes reaches it.
TEST_F(WindowsPaths, ReachesANameWithALoneSurrogate) {
  const fs::path file = root_ / fs::path(L"a\xD800.txt");
  write_text(file, "lone");
  if (!fs::exists(file)) {
    GTEST_SKIP() << "this file system keeps no name with a lone surrogate (wine stores names as "
                    "UTF-8 on the host, which cannot hold one)";
  }
  bool listed = false;
  for (const auto& entry : read_folder_entries(root_)) {
    listed = listed || entry.name == "a\xED\xA0\x80.txt";
  }
  EXPECT_TRUE(listed);
  const std::optional<fs::path> mapped = map_page_path(root_, percent_decode("/a%ED%A0%80.txt"));
  ASSERT_TRUE(mapped);
  EXPECT_EQ(content_of(*mapped), "lone");
}

}  // namespace
}  // namespace tollamo::site
