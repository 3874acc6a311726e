// Where notification fails or cannot be trusted, and folders that go and come back: polling,
// and watching again.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "watch/folder_watcher.hpp"
#include "watch/watch_test_support.hpp"

namespace tollamo::watch {
namespace {

using testing_support::Loop;
using testing_support::paths;
using testing_support::Recorder;
using testing_support::TempTree;
using testing_support::test_options;

// Where the system's watch is refused (its limit reached) or cannot be trusted (network and
// stacked file systems), the watcher polls, says so, and polling sees edits, new files in new
// folders and removals.
TEST(FolderWatcherFallback, PollsWhereNotificationFailsOrCannotBeTrusted) {
  struct Case {
    std::string_view why;
    void (*set)(WatchOptions&, const std::filesystem::path& root);
  };
  const Case cases[] = {
      {"watch refused",
       [](WatchOptions& o, const std::filesystem::path& root) {
         o.refuse_watch = [root](const std::filesystem::path& folder) { return folder == root; };
       }},
      {"untrusted file system",
       [](WatchOptions& o, const std::filesystem::path&) {
         o.notification_untrusted = [](const std::filesystem::path&) { return true; };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempTree tree;
    tree.write("index.html", "old");
    tree.write("gone.html", "old");
    WatchOptions options = test_options();
    c.set(options, tree.root());
    Loop loop;
    FolderWatcher watcher(loop.executor(), options);
    Recorder seen;
    auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
    ASSERT_TRUE(seen.wait_mode(WatchMode::polling));

    tree.write("index.html", "a longer new content");
    std::optional<Burst> burst = seen.next_burst();
    ASSERT_TRUE(burst);
    EXPECT_EQ(burst->paths, paths({"index.html"}));
    EXPECT_FALSE(burst->rescan);

    tree.write("new/sub/page.html", "x");
    tree.write("node_modules/x.js", "ignored");
    EXPECT_EQ(seen.collect({"new", "new/sub", "new/sub/page.html"}),
              (std::set<std::string>{"new", "new/sub", "new/sub/page.html"}));
    tree.remove("gone.html");
    burst = seen.next_burst();
    ASSERT_TRUE(burst);
    EXPECT_EQ(burst->paths, paths({"gone.html"}));
    EXPECT_EQ(seen.modes(), std::vector<WatchMode>{WatchMode::polling});
  }
}

// The watched folder removed, or renamed away, while watched: a rescan burst, then looking for
// it by polling; what happens in the renamed folder is no longer reported; when a folder is
// back at the path, a rescan burst and live watching again.
TEST(FolderWatcherFallback, ARootThatGoesIsWatchedAgainWhenItComesBack) {
  const std::string_view ways[] = {"removed", "renamed"};
  for (const std::string_view way : ways) {
    SCOPED_TRACE(way);
    TempTree tree;
    tree.write("index.html", "old");
    WatchOptions options = test_options();
    const WatchMode mode =
        way == "removed" ? testing_support::live_unless_wine(options, "a watched folder removed")
                         : WatchMode::live;
    Loop loop;
    FolderWatcher watcher(loop.executor(), options);
    Recorder seen;
    auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
    ASSERT_TRUE(seen.wait_mode(mode));

    const std::filesystem::path away = tree.base() / "away";
    if (way == "removed") {
      std::filesystem::remove_all(tree.root());
    } else {
      std::filesystem::rename(tree.root(), away);
    }
    ASSERT_TRUE(seen.wait_rescan());
    ASSERT_TRUE(seen.wait_mode(WatchMode::polling));
    if (way == "renamed") {
      std::ofstream(away / "not-served.html") << "elsewhere now";
    }

    tree.write("back.html", "here again");
    std::optional<Burst> burst = seen.next_burst();
    ASSERT_TRUE(burst);
    EXPECT_TRUE(burst->rescan);
    EXPECT_EQ(std::count(burst->paths.begin(), burst->paths.end(), "not-served.html"), 0);
    ASSERT_TRUE(seen.wait_mode(mode));
    tree.write("back.html", "edited, longer");
    burst = seen.next_burst();
    ASSERT_TRUE(burst);
    EXPECT_EQ(burst->paths, paths({"back.html"}));
  }
}

TEST(FolderWatcherFallback, AFolderThatDoesNotExistYetIsWatchedOnceItAppears) {
  TempTree tree;
  std::filesystem::remove(tree.root());
  Loop loop;
  FolderWatcher watcher(loop.executor(), test_options());
  Recorder seen;
  auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(WatchMode::polling));
  tree.write("index.html", "first");
  ASSERT_TRUE(seen.wait_rescan());
  ASSERT_TRUE(seen.wait_mode(WatchMode::live));
  tree.write("index.html", "second");
  const std::optional<Burst> burst = seen.next_burst();
  ASSERT_TRUE(burst);
  EXPECT_EQ(burst->paths, paths({"index.html"}));
}

}  // namespace
}  // namespace tollamo::watch
