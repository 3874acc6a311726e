// The watcher against real files in temporary folders, on either platform's notification.
#include "watch/folder_watcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "watch/watch_test_support.hpp"

namespace tollamo::watch {
namespace {

using testing_support::Loop;
using testing_support::paths;
using testing_support::Recorder;
using testing_support::TempTree;

// A quiet long enough that one save (write, then close) is one burst on a loaded machine.
WatchOptions test_options() {
  WatchOptions options;
  options.quiet = std::chrono::milliseconds(300);
  options.longest = std::chrono::milliseconds(5000);
  options.poll_interval = std::chrono::milliseconds(200);
  return options;
}

TEST(FolderWatcher, AnEditGivesOneBurstNamingTheFile) {
  TempTree tree;
  const std::string_view files[] = {"index.html", "页面.html"};
  for (const std::string_view file : files) {
    tree.write(file, "old");
  }
  Loop loop;
  FolderWatcher watcher(loop.executor(), test_options());
  Recorder seen;
  auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(WatchMode::live));
  for (const std::string_view file : files) {
    SCOPED_TRACE(file);
    tree.write(file, "new content");
    const std::optional<Burst> burst = seen.next_burst();
    ASSERT_TRUE(burst);
    EXPECT_EQ(burst->paths, paths({file}));
    EXPECT_FALSE(burst->rescan);
  }
  EXPECT_EQ(seen.modes(), std::vector<WatchMode>{WatchMode::live});
}

TEST(FolderWatcher, EditsInFoldersThatWereThereBeforeAreSeen) {
  TempTree tree;
  const std::string_view files[] = {"css/site.css", "中文/页面.html", "a/b/c/deep.js"};
  for (const std::string_view file : files) {
    tree.write(file, "old");
  }
  WatchOptions options = test_options();
  const WatchMode mode =
      testing_support::live_unless_wine(options, "edits in folders that were there before");
  Loop loop;
  FolderWatcher watcher(loop.executor(), options);
  Recorder seen;
  auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(mode));
  for (const std::string_view file : files) {
    SCOPED_TRACE(file);
    tree.write(file, "new content");
    const std::optional<Burst> burst = seen.next_burst();
    ASSERT_TRUE(burst);
    EXPECT_EQ(burst->paths, paths({file}));
  }
  tree.remove("a/b");
  const std::optional<Burst> burst = seen.next_burst();
  ASSERT_TRUE(burst);
  EXPECT_EQ(burst->paths, paths({"a/b", "a/b/c", "a/b/c/deep.js"}));
}

// Editors that save by writing a temporary file and renaming it over the target (some keeping
// a backup on the way): one burst, naming the target alone.
TEST(FolderWatcher, AnEditorStyleSaveNamesTheTarget) {
  struct Save {
    std::string_view editor;
    std::function<void(const TempTree&)> steps;
  };
  const Save saves[] = {
      {"temporary file renamed over",
       [](const TempTree& t) {
         t.write("index.html.tmp", "saved");
         t.rename("index.html.tmp", "index.html");
       }},
      {"hidden swap file renamed over",
       [](const TempTree& t) {
         t.write(".index.html.swp", "saved");
         t.rename(".index.html.swp", "index.html");
       }},
      {"backup kept, then written anew",
       [](const TempTree& t) {
         t.rename("index.html", "index.html~");
         t.write("index.html", "saved");
         t.remove("index.html~");
       }},
      {"safe write with the old one moved aside",
       [](const TempTree& t) {
         t.write("index.html___jb_tmp___", "saved");
         t.rename("index.html", "index.html___jb_old___");
         t.rename("index.html___jb_tmp___", "index.html");
         t.remove("index.html___jb_old___");
       }},
      {"probe file first",
       [](const TempTree& t) {
         t.write("4913", "");
         t.remove("4913");
         t.write("index.html", "saved");
       }},
  };
  TempTree tree;
  tree.write("index.html", "first");
  Loop loop;
  FolderWatcher watcher(loop.executor(), test_options());
  Recorder seen;
  auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(WatchMode::live));
  for (const Save& save : saves) {
    SCOPED_TRACE(save.editor);
    save.steps(tree);
    const std::optional<Burst> burst = seen.next_burst();
    ASSERT_TRUE(burst);
    EXPECT_EQ(burst->paths, paths({"index.html"}));
  }
}

// A file written into folders made an instant earlier, before the watcher can have watched
// them, is still seen; so is everything below a folder moved in whole.
TEST(FolderWatcher, FilesInNewFoldersAreSeen) {
  TempTree tree;
  Loop loop;
  FolderWatcher watcher(loop.executor(), test_options());
  Recorder seen;
  auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(WatchMode::live));

  std::set<std::string> files;
  for (int i = 0; i < 20; ++i) {
    const std::string file = "new" + std::to_string(i) + "/sub/page.html";
    tree.write(file, "made at once");
    files.insert(file);
  }
  std::set<std::string> named = seen.collect(files);
  for (const std::string& file : files) {
    EXPECT_TRUE(named.contains(file)) << file;
  }

  // Made outside the watched folder, then moved in.
  const std::filesystem::path outside = tree.base() / "outside";
  std::filesystem::create_directories(outside / "inner");
  std::ofstream(outside / "inner" / "moved.css") << "moved";
  std::filesystem::rename(outside, tree.at("moved"));
  named = seen.collect({"moved", "moved/inner/moved.css"});
  EXPECT_TRUE(named.contains("moved/inner/moved.css"));
  // Still watched after the move: an edit inside is seen.
  tree.write("moved/inner/moved.css", "edited");
  named = seen.collect({"moved/inner/moved.css"});
  EXPECT_TRUE(named.contains("moved/inner/moved.css"));
}

// Hidden files, installed dependencies and editors' swap and backup files give no burst: the
// next burst after them holds only the real change that follows them.
TEST(FolderWatcher, IgnoredNamesGiveNothing) {
  TempTree tree;
  tree.folder(".git");
  tree.folder("node_modules/lib");
  Loop loop;
  FolderWatcher watcher(loop.executor(), test_options());
  Recorder seen;
  auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(WatchMode::live));

  tree.write(".hidden", "x");
  tree.write(".git/index", "x");
  tree.write("node_modules/lib/index.js", "x");
  tree.write("node_modules/new/package.json", "x");
  tree.write("sub/.page.html.swp", "x");
  tree.write("page.html~", "x");
  tree.write("#page.html#", "x");
  tree.write(".#page.html", "x");
  tree.write("4913", "x");
  tree.write("upload.tmp", "x");
  tree.remove("upload.tmp");
  tree.write("marker.txt", "the real change");
  const std::optional<Burst> burst = seen.next_burst();
  ASSERT_TRUE(burst);
  // "sub" itself is a new ordinary folder, so it is named; what it holds is not.
  EXPECT_EQ(burst->paths, paths({"marker.txt", "sub"}));
  EXPECT_FALSE(burst->rescan);
}

// As a branch checkout does: 2,000 files rewritten at once are one burst that names them all.
TEST(FolderWatcher, TwoThousandFilesAtOnceAreOneBurst) {
  TempTree tree;
  std::vector<std::string> files;
  for (int i = 0; i < 2000; ++i) {
    // (Appended piece by piece: GCC 12 warns falsely on "literal" + std::string here.)
    std::string file = "f";
    file += std::to_string(i % 40);
    file += "/file";
    file += std::to_string(i);
    file += ".js";
    files.push_back(std::move(file));
    tree.write(files.back(), "before");
  }
  std::sort(files.begin(), files.end());
  WatchOptions options = test_options();
  options.quiet = std::chrono::milliseconds(2000);  // no pause of a loaded machine ends it early
  options.longest = std::chrono::seconds(60);
  const WatchMode mode =
      testing_support::live_unless_wine(options, "edits in folders that were there before");
  Loop loop;
  FolderWatcher watcher(loop.executor(), options);
  Recorder seen;
  auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(mode));

  for (const std::string& file : files) {
    tree.write(file, "after the checkout");
  }
  std::optional<Burst> burst = seen.next_burst(std::chrono::seconds(90));
  ASSERT_TRUE(burst);
  EXPECT_EQ(burst->paths, files);
  EXPECT_FALSE(burst->rescan);
  tree.write("marker.txt", "next");
  burst = seen.next_burst(std::chrono::seconds(90));
  ASSERT_TRUE(burst);
  EXPECT_EQ(burst->paths, paths({"marker.txt"}));
}

// More changed paths than a burst keeps: one burst that says only that something changed, and
// the next burst is an ordinary one again.
TEST(FolderWatcher, MorePathsThanABurstKeepsMakeARescan) {
  TempTree tree;
  WatchOptions options = test_options();
  options.burst_path_limit = 50;
  options.quiet = std::chrono::milliseconds(1000);
  Loop loop;
  FolderWatcher watcher(loop.executor(), options);
  Recorder seen;
  auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(WatchMode::live));
  for (int i = 0; i < 120; ++i) {
    tree.write("file" + std::to_string(i) + ".html", "x");
  }
  std::optional<Burst> burst = seen.next_burst();
  ASSERT_TRUE(burst);
  EXPECT_TRUE(burst->rescan);
  EXPECT_TRUE(burst->paths.empty());
  tree.write("marker.txt", "next");
  burst = seen.next_burst();
  ASSERT_TRUE(burst);
  EXPECT_EQ(burst->paths, paths({"marker.txt"}));
  EXPECT_FALSE(burst->rescan);
}

// Where the system's watch is refused (its limit reached) or cannot be trusted (network and
// stacked file systems), the watcher polls, says so, and polling sees edits, new files in new
// folders and removals.
TEST(FolderWatcher, PollsWhereNotificationFailsOrCannotBeTrusted) {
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
TEST(FolderWatcher, ARootThatGoesIsWatchedAgainWhenItComesBack) {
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

TEST(FolderWatcher, AFolderThatDoesNotExistYetIsWatchedOnceItAppears) {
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

// Subscriptions of one folder (however it is spelled) share its watch: each hears every burst,
// a late one hears the mode at once, and one that ends leaves the other watching.
TEST(FolderWatcher, SubscriptionsOfOneFolderShareItsWatch) {
  TempTree tree;
  Loop loop;
  FolderWatcher watcher(loop.executor(), test_options());
  Recorder first;
  Recorder second;
  auto a = watcher.watch(tree.root(), first.on_burst(), first.on_mode());
  ASSERT_TRUE(first.wait_mode(WatchMode::live));
  auto b = watcher.watch(tree.root() / "." / "", second.on_burst(), second.on_mode());
  ASSERT_TRUE(second.wait_mode(WatchMode::live));

  tree.write("page.html", "x");
  for (Recorder* r : {&first, &second}) {
    const std::optional<Burst> burst = r->next_burst();
    ASSERT_TRUE(burst);
    EXPECT_EQ(burst->paths, paths({"page.html"}));
  }
  a.reset();
  tree.write("other.html", "x");
  const std::optional<Burst> burst = second.next_burst();
  ASSERT_TRUE(burst);
  EXPECT_EQ(burst->paths, paths({"other.html"}));
  EXPECT_EQ(first.burst_count(), 1);
}

// A callback may end its own subscription; no callback of it comes after that, and the other
// subscription of the folder goes on.
TEST(FolderWatcher, ASubscriptionMayEndInsideItsCallback) {
  TempTree tree;
  Loop loop;
  FolderWatcher watcher(loop.executor(), test_options());
  Recorder other;
  std::atomic<int> calls{0};
  FolderWatcher::Subscription self;
  self = watcher.watch(
      tree.root(),
      [&](const Burst&) {
        ++calls;
        self.reset();
      },
      nullptr);
  auto keep = watcher.watch(tree.root(), other.on_burst(), other.on_mode());
  ASSERT_TRUE(other.wait_mode(WatchMode::live));
  tree.write("one.html", "x");
  ASSERT_TRUE(other.next_burst());
  tree.write("two.html", "x");
  ASSERT_TRUE(other.next_burst());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(self);
}

// Ended from another thread while bursts keep coming: once reset() returns, no callback of
// that subscription starts, and one that was running has finished.
TEST(FolderWatcher, NoCallbackRunsAfterASubscriptionEnds) {
  TempTree tree;
  WatchOptions options = test_options();
  options.quiet = std::chrono::milliseconds(5);
  options.longest = std::chrono::milliseconds(20);  // bursts keep coming while the writer writes
  Loop loop;
  FolderWatcher watcher(loop.executor(), options);
  std::atomic<bool> ended{false};
  std::atomic<bool> late{false};
  std::atomic<int> calls{0};
  auto subscription = watcher.watch(
      tree.root(),
      [&](const Burst&) {
        if (ended) {
          late = true;
        }
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // widens the window
        if (ended) {
          late = true;
        }
      },
      nullptr);
  Recorder other;
  auto keep = watcher.watch(tree.root(), other.on_burst(), other.on_mode());
  ASSERT_TRUE(other.wait_mode(WatchMode::live));
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; writing; ++i) {
      tree.write("busy.html", std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto until = std::chrono::steady_clock::now() + testing_support::kEventWait;
  while (calls < 5 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  subscription.reset();
  ended = true;
  const int before = other.burst_count();
  while (other.burst_count() < before + 5 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writing = false;
  writer.join();
  EXPECT_GE(calls.load(), 5);
  EXPECT_GE(other.burst_count(), before + 5);
  EXPECT_FALSE(late.load());
}

// The watcher may go before its subscriptions: from then on they hear nothing (while another
// watcher of the same folder hears the change), and they end quietly later.
TEST(FolderWatcher, SubscriptionsMayOutliveTheWatcher) {
  TempTree tree;
  Loop loop;
  Recorder gone;
  FolderWatcher::Subscription subscription;
  {
    FolderWatcher watcher(loop.executor(), test_options());
    subscription = watcher.watch(tree.root(), gone.on_burst(), gone.on_mode());
    ASSERT_TRUE(gone.wait_mode(WatchMode::live));
  }
  FolderWatcher watcher(loop.executor(), test_options());
  Recorder seen;
  auto other = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(WatchMode::live));
  tree.write("after.html", "x");
  ASSERT_TRUE(seen.next_burst());
  EXPECT_EQ(gone.burst_count(), 0);
  subscription.reset();
}

}  // namespace
}  // namespace tollamo::watch
