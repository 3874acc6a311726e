// What only inotify does: its event queue overflowing, its watch limit reached while a tree
// grows, and the file systems it cannot be trusted on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "watch/folder_watcher.hpp"
#include "watch/native_watch.hpp"
#include "watch/watch_test_support.hpp"

namespace tollamo::watch {
namespace {

using testing_support::Loop;
using testing_support::paths;
using testing_support::Recorder;
using testing_support::TempTree;
using testing_support::test_options;

std::size_t queued_event_limit() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  std::size_t limit = 0;
  in >> limit;
  return limit;
}

// With the loop held still, more events than the system queues: the queue overflows, and the
// watcher rescans, reports one rescan burst, and watches on (new folders too).
TEST(FolderWatcherPosix, AnOverflowedQueueGivesOneRescanBurstAndWatchingGoesOn) {
  const std::size_t limit = queued_event_limit();
  ASSERT_GT(limit, 0u);
  // Each new file queues two events (created, closed after writing).
  const std::size_t files = limit / 2 + 1000;
  if (files > 300000) {
    GTEST_SKIP() << "the system queues " << limit << " events; too many files to overflow it";
  }
  TempTree tree;
  tree.folder("many");
  Loop loop;
  FolderWatcher watcher(loop.executor(), test_options());
  Recorder seen;
  auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(WatchMode::live));
  {
    std::promise<void> release = loop.hold();
    for (std::size_t i = 0; i < files; ++i) {
      std::ofstream file(tree.at("many/f" + std::to_string(i)));
      file << 'x';
      file.close();
      ASSERT_TRUE(file);
    }
    release.set_value();
  }
  std::optional<Burst> burst = seen.next_burst();
  ASSERT_TRUE(burst);
  EXPECT_TRUE(burst->rescan);
  tree.write("index.html", "after");
  tree.write("fresh/page.html", "in a folder made after the overflow");
  EXPECT_EQ(seen.collect({"index.html", "fresh/page.html"}),
            (std::set<std::string>{"index.html", "fresh", "fresh/page.html"}));
  EXPECT_EQ(seen.modes(), std::vector<WatchMode>{WatchMode::live});
}

// The watch limit reached by a folder made while watching: polling from then on, said so, with
// a rescan burst for what happened meanwhile; polling sees later edits.
TEST(FolderWatcherPosix, TheWatchLimitReachedWhileWatchingSwitchesToPolling) {
  TempTree tree;
  tree.write("index.html", "old");
  WatchOptions options = test_options();
  options.refuse_watch = [](const std::filesystem::path& folder) {
    return folder.filename() == "deep";
  };
  Loop loop;
  FolderWatcher watcher(loop.executor(), options);
  Recorder seen;
  auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(WatchMode::live));
  tree.write("deep/page.html", "x");
  ASSERT_TRUE(seen.wait_mode(WatchMode::polling));
  ASSERT_TRUE(seen.wait_rescan());
  tree.write("deep/page.html", "edited, longer");
  tree.write("index.html", "edited, longer");
  EXPECT_EQ(seen.collect({"deep/page.html", "index.html"}),
            (std::set<std::string>{"deep/page.html", "index.html"}));
  EXPECT_EQ(seen.modes(), (std::vector<WatchMode>{WatchMode::live, WatchMode::polling}));
}

// A link to a folder is not followed: a link back up the tree neither loops the walk nor
// doubles its events.
TEST(FolderWatcherPosix, LinksToFoldersAreNotFollowed) {
  TempTree tree;
  tree.write("sub/page.html", "x");
  ASSERT_EQ(::symlink(tree.root().c_str(), tree.at("sub/up").c_str()), 0);
  Loop loop;
  FolderWatcher watcher(loop.executor(), test_options());
  Recorder seen;
  auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(WatchMode::live));
  tree.write("sub/page.html", "edited");
  const std::optional<Burst> burst = seen.next_burst();
  ASSERT_TRUE(burst);
  EXPECT_EQ(burst->paths, paths({"sub/page.html"}));
}

// Folders of two watched roots, one inside the other, are one inotify watch each: the inner
// root going and coming back leaves the outer one watching, and each hears its own paths.
TEST(FolderWatcherPosix, NestedRootsShareTheSystemsWatches) {
  TempTree tree;
  tree.write("docs/guide/intro.html", "x");
  Loop loop;
  FolderWatcher watcher(loop.executor(), test_options());
  Recorder outer;
  Recorder inner;
  auto a = watcher.watch(tree.root(), outer.on_burst(), outer.on_mode());
  auto b = watcher.watch(tree.at("docs"), inner.on_burst(), inner.on_mode());
  ASSERT_TRUE(outer.wait_mode(WatchMode::live));
  ASSERT_TRUE(inner.wait_mode(WatchMode::live));

  tree.write("docs/guide/intro.html", "edited");
  std::optional<Burst> burst = outer.next_burst();
  ASSERT_TRUE(burst);
  EXPECT_EQ(burst->paths, paths({"docs/guide/intro.html"}));
  burst = inner.next_burst();
  ASSERT_TRUE(burst);
  EXPECT_EQ(burst->paths, paths({"guide/intro.html"}));

  tree.remove("docs");
  EXPECT_EQ(outer.collect({"docs"}),
            (std::set<std::string>{"docs", "docs/guide", "docs/guide/intro.html"}));
  ASSERT_TRUE(inner.wait_rescan());
  tree.write("docs/new.html", "back");
  ASSERT_TRUE(inner.wait_rescan());
  ASSERT_TRUE(inner.wait_mode(WatchMode::live));
  EXPECT_TRUE(outer.collect({"docs/new.html"}).contains("docs/new.html"));
  tree.write("docs/new.html", "edited, longer");
  EXPECT_TRUE(inner.collect({"new.html"}).contains("new.html"));
  EXPECT_TRUE(outer.collect({"docs/new.html"}).contains("docs/new.html"));
  EXPECT_EQ(outer.modes(), std::vector<WatchMode>{WatchMode::live});
}

// A file written in steps, with pauses longer than the short quiet while it is open: told once
// its writer closes it, with all of it there.
TEST(FolderWatcherPosix, AFileOpenForWritingIsToldOnceClosed) {
  using namespace std::chrono_literals;
  struct Case {
    std::string_view what;
    std::ios::openmode mode;
    std::vector<std::string_view> parts;
  };
  const Case cases[] = {
      {"emptied, then written in parts",
       std::ios::out | std::ios::trunc,
       {"", "the ", "whole ", "page"}},
      {"written over in place, in parts", std::ios::in | std::ios::out, {"THE ", "WHOLE ", "PAGE"}},
  };
  TempTree tree;
  tree.write("index.html", "first");
  Loop loop;
  FolderWatcher watcher(loop.executor(), testing_support::rule_options());
  Recorder seen;
  testing_support::ContentAtBurst page(tree.at("index.html"), seen.on_burst());
  auto subscription = watcher.watch(tree.root(), page.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(WatchMode::live));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string whole;
    {
      std::ofstream out(tree.at("index.html"), c.mode | std::ios::binary);
      for (const std::string_view part : c.parts) {
        out << part << std::flush;
        whole += part;
        std::this_thread::sleep_for(100ms);
      }
    }
    const std::optional<Burst> burst = seen.next_burst();
    ASSERT_TRUE(burst);
    EXPECT_EQ(burst->paths, paths({"index.html"}));
    EXPECT_EQ(page.contents().back(), whole);
  }
  EXPECT_EQ(seen.burst_count(), 2);
}

// A Linux name is bytes: one that is not UTF-8 comes as text, each bad byte as U+FFFD.
TEST(FolderWatcherPosix, NamesThatAreNotUtf8ComeAsText) {
  TempTree tree;
  Loop loop;
  FolderWatcher watcher(loop.executor(), test_options());
  Recorder seen;
  auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(WatchMode::live));
  std::ofstream(tree.root() / "bad\xff.html") << "x";
  const std::optional<Burst> burst = seen.next_burst();
  ASSERT_TRUE(burst);
  EXPECT_EQ(burst->paths, paths({"bad\xEF\xBF\xBD.html"}));
}

TEST(FolderWatcherPosix, KnowsTheFileSystemsNotificationMisses) {
  struct Case {
    const char* name;
    std::uint64_t type;
    bool untrusted;
  };
  const Case cases[] = {
      {"ext4", 0xEF53, false},      {"tmpfs", 0x01021994, false},  {"btrfs", 0x9123683E, false},
      {"xfs", 0x58465342, false},   {"fuse", 0x65735546, true},    {"nfs", 0x6969, true},
      {"cifs", 0xFF534D42, true},   {"smb2", 0xFE534D42, true},    {"smb", 0x517B, true},
      {"9p", 0x01021997, true},     {"overlay", 0x794C7630, true}, {"ceph", 0x00C36400, true},
      {"vboxsf", 0x786F4256, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::untrusted_file_system_type(c.type), c.untrusted);
  }
  // /proc is none of them; it exists everywhere this runs.
  EXPECT_FALSE(detail::notification_untrusted("/proc"));
}

}  // namespace
}  // namespace tollamo::watch
