// What the watcher reports for real files changed in temporary folders, on either platform's
// notification: edits, editors' saves, new folders, ignored names, and big bursts.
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
using testing_support::test_options;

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

// Pauses longer than the short quiet inside what is one change: the burst waits them out and
// is told once, with everything in place. Between the cases, each save is a burst of its own.
TEST(FolderWatcher, WhatFollowsAShortPauseStaysInTheBurst) {
  using namespace std::chrono_literals;
  struct Case {
    std::string_view what;
    std::function<void(const TempTree&, Loop&)> steps;
    std::size_t paths;  // the one burst names this many
  };
  const Case cases[] = {
      {"a checkout of 200 files, with pauses between them",
       [](const TempTree& t, Loop& loop) {
         // As git does: each file removed, then written anew. The first two arrive together;
         // after them, a pause every 20 files.
         auto checkout = [&t](int i) {
           const std::string file =
               "src/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".js";
           t.remove(file);
           t.write(file, "after the checkout");
         };
         {
           std::promise<void> release = loop.hold();
           checkout(0);
           checkout(1);
           release.set_value();
         }
         for (int i = 2; i < 200; ++i) {
           if (i % 20 == 0) {
             std::this_thread::sleep_for(100ms);
           }
           checkout(i);
         }
       },
       200},
      {"an editor's backup dance, with a pause before the new file is written",
       [](const TempTree& t, Loop&) {
         t.rename("index.html", "index.html~");
         std::this_thread::sleep_for(200ms);
         t.write("index.html", "saved");
         t.remove("index.html~");
       },
       1},
      {"one save", [](const TempTree& t, Loop&) { t.write("index.html", "saved"); }, 1},
  };
  TempTree tree;
  tree.write("index.html", "first");
  for (int i = 0; i < 200; ++i) {
    tree.write("src/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".js", "before");
  }
  WatchOptions options = testing_support::rule_options();
  const WatchMode mode =
      testing_support::live_unless_wine(options, "edits in folders that were there before");
  Loop loop;
  FolderWatcher watcher(loop.executor(), options);
  Recorder seen;
  testing_support::ContentAtBurst page(tree.at("index.html"), seen.on_burst());
  auto subscription = watcher.watch(tree.root(), page.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(mode));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.steps(tree, loop);
    const std::optional<Burst> burst = seen.next_burst();
    ASSERT_TRUE(burst);
    ASSERT_EQ(burst->paths.size(), c.paths);
    EXPECT_FALSE(burst->rescan);
    if (c.paths == 1) {
      EXPECT_EQ(burst->paths, paths({"index.html"}));
      EXPECT_EQ(page.contents().back(), "saved");
    }
  }
  EXPECT_EQ(seen.burst_count(), 3);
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

}  // namespace
}  // namespace tollamo::watch
