#include "server/listing_cache.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "server/test_folder.hpp"

namespace tollamo::server {
namespace {

using testing_support::TestFolder;
using namespace std::chrono_literals;

// A kept listing is an optimisation with a staleness edge: any change of the folder's entries
// must show in the next answer.
class ListingCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "folders are probed without times here, so no listing is kept";
#endif
  }

  // The page for `folder` under "/f/", and whether it had to be rendered.
  std::pair<std::string, bool> page(ListingCache& cache, std::string_view raw_path = "/f/") {
    bool rendered = false;
    const auto got = cache.page(folder_, probe_path(folder_).identity, raw_path, [&] {
      rendered = true;
      std::string names;
      for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        names += entry.path().filename().string() + ";";
      }
      return names;
    });
    return {*got, rendered};
  }

  TestFolder dir_;
  std::filesystem::path folder_ = dir_.folder("f");
};

TEST_F(ListingCacheTest, KeepsASettledFolderUntilItsEntriesChange) {
  ListingCache cache;
  dir_.write("f/a.txt", "a");
  EXPECT_TRUE(page(cache).second);  // just changed: rendered, not kept
  EXPECT_TRUE(page(cache).second);
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(page(cache), std::make_pair(std::string("a.txt;"), true));
  EXPECT_EQ(page(cache), std::make_pair(std::string("a.txt;"), false));
  EXPECT_TRUE(page(cache, "/f").second);  // another request path renders its own links

  dir_.write("f/b.txt", "b");
  EXPECT_TRUE(page(cache).second);
  EXPECT_NE(page(cache).first.find("b.txt;"), std::string::npos);

  std::this_thread::sleep_for(1100ms);
  page(cache);
  std::filesystem::rename(folder_ / "b.txt", folder_ / "c.txt");
  const auto [text, rendered] = page(cache);
  EXPECT_TRUE(rendered);
  EXPECT_EQ(text.find("b.txt"), std::string::npos);
  EXPECT_NE(text.find("c.txt;"), std::string::npos);

  // Rewriting a file inside changes nothing the listing shows: the kept page stays.
  std::this_thread::sleep_for(1100ms);
  page(cache);
  dir_.write("f/c.txt", "longer content");
  EXPECT_FALSE(page(cache).second);
}

TEST_F(ListingCacheTest, KeepsAtMostItsCapacityAndNoPagesWithoutOne) {
  std::this_thread::sleep_for(1100ms);
  ListingCache cache(/*capacity=*/2);
  for (const char* path : {"/1/", "/2/", "/3/"}) {
    page(cache, path);
  }
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_FALSE(page(cache, "/3/").second);
  EXPECT_TRUE(page(cache, "/1/").second);  // the least recently used one went

  ListingCache none(0);
  page(none);
  EXPECT_TRUE(page(none).second);
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
}  // namespace tollamo::server
