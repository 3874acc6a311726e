#include "site/file_source.hpp"

#include <gtest/gtest.h>

#include "site/test_folder.hpp"

namespace tollamo::site {
namespace {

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

TEST(SameFile, TellsFilesApartByDeviceAndInodeAlone) {
  const FileIdentity file{1, 2, 3, 100, 100};
  struct Case {
    FileIdentity other;
    bool same;
  };
  const Case cases[] = {
      {file, true},
      {{1, 2, 4, 100, 100}, true},   // rewritten: another size
      {{1, 2, 3, 200, 300}, true},   // rewritten: other times
      {{1, 9, 3, 100, 100}, false},  // replaced by another file
      {{7, 2, 3, 100, 100}, false},  // on another device
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(same_file(file, cases[i].other), cases[i].same);
  }
  EXPECT_FALSE(same_file(FileIdentity{}, FileIdentity{}));  // a platform that tells none
}

}  // namespace
}  // namespace tollamo::site
