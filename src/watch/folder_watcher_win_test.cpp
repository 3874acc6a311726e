// What only ReadDirectoryChangesW does: a buffer too small for the changes it must hold.
#include <gtest/gtest.h>

#include "watch/folder_watcher.hpp"
#include "watch/watch_test_support.hpp"

namespace tollamo::watch {
namespace {

using testing_support::Loop;
using testing_support::Recorder;
using testing_support::TempTree;

// Every read overflows a buffer this small (the system reports it as ERROR_NOTIFY_ENUM_DIR or
// as an empty result): each change is a rescan burst, and the watch is issued again each time.
TEST(FolderWatcherWin, AnOverflowedBufferGivesARescanBurstAndWatchingGoesOn) {
  TempTree tree;
  WatchOptions options;
  options.quiet = std::chrono::milliseconds(300);
  options.event_buffer_bytes = 8;
  Loop loop;
  FolderWatcher watcher(loop.executor(), options);
  Recorder seen;
  auto subscription = watcher.watch(tree.root(), seen.on_burst(), seen.on_mode());
  ASSERT_TRUE(seen.wait_mode(WatchMode::live));
  for (const char* file : {"one.html", "two.html"}) {
    SCOPED_TRACE(file);
    tree.write(file, "x");
    const std::optional<Burst> burst = seen.next_burst();
    ASSERT_TRUE(burst);
    EXPECT_TRUE(burst->rescan);
  }
  EXPECT_EQ(seen.modes(), std::vector<WatchMode>{WatchMode::live});
}

}  // namespace
}  // namespace tollamo::watch
