#include "server/file_source.hpp"

#include <gtest/gtest.h>

#include "server/test_folder.hpp"

namespace tollamo::server {
namespace {

using namespace std::chrono_literals;
using testing_support::TestFolder;

TEST(FileSource, OpensRegularFilesOnly) {
  TestFolder dir;
  const auto file = dir.write("a.txt", "hello world");
  std::optional<FileSource> source = FileSource::open_regular(file);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->size(), 11u);
  EXPECT_EQ(source->identity(), probe_path(file).identity);
  std::array<char, 32> buffer{};
  EXPECT_EQ(source->read_at(std::span(buffer.data(), 5), 6), 5u);
  EXPECT_EQ(std::string_view(buffer.data(), 5), "world");
  EXPECT_EQ(source->read_at(std::span(buffer), 6), 5u);  // short at the end

  EXPECT_FALSE(FileSource::open_regular(dir.path()));
  EXPECT_FALSE(FileSource::open_regular(dir.path() / "missing"));
  EXPECT_FALSE(FileSource::open_regular(dir.path() / std::string("a.txt\0x", 7)));
}

TEST(ProbePath, TellsFoldersFilesAndMissing) {
  TestFolder dir;
  const auto file = dir.write("a.txt", "x");
  const auto folder = dir.folder("sub");
  EXPECT_EQ(probe_path(file).kind, EntryKind::regular);
  EXPECT_EQ(probe_path(file).identity.size, 1u);
  EXPECT_EQ(probe_path(folder).kind, EntryKind::folder);
#ifndef _WIN32  // wine makes no symbolic links
  std::filesystem::create_directory_symlink(folder, dir.path() / "link");
  EXPECT_EQ(probe_path(dir.path() / "link").kind, EntryKind::folder);
#endif
  EXPECT_EQ(probe_path(dir.path() / "missing").kind, EntryKind::missing);
  EXPECT_EQ(probe_path(file / "below-a-file").kind, EntryKind::missing);
}

TEST(StillCurrent, ReusesOnlySettledUnchangedVersions) {
  const auto opened_at = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
  const std::int64_t old = 990'000'000'000;     // 10 s before opening
  const std::int64_t recent = 999'500'000'000;  // 0.5 s before opening
  const FileIdentity settled{1, 2, 3, old, old};
  struct Case {
    FileIdentity opened;
    FileIdentity now;
    bool reuse;
  };
  const Case cases[] = {
      {settled, settled, true},
      {settled, {1, 2, 4, old, old}, false},                    // resized
      {settled, {1, 9, 3, old, old}, false},                    // replaced by another file
      {settled, {1, 2, 3, old + 1, old + 1}, false},            // rewritten in place
      {settled, {1, 2, 3, old, old + 1}, false},                // times set back after a write
      {{1, 2, 3, old, recent}, {1, 2, 3, old, recent}, false},  // a same-tick write may follow
      {{1, 2, 3, recent, old}, {1, 2, 3, recent, old}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(still_current(cases[i].opened, opened_at, cases[i].now), cases[i].reuse);
  }
}

}  // namespace
}  // namespace tollamo::server
