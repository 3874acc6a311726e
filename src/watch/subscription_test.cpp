// Subscriptions: several of one folder, and ending one from inside a callback, from another
// thread, or after the watcher.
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

// Subscriptions of one folder (however it is spelled) share its watch: each hears every burst,
// a late one hears the mode at once, and one that ends leaves the other watching.
TEST(WatchSubscription, SubscriptionsOfOneFolderShareItsWatch) {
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
TEST(WatchSubscription, ASubscriptionMayEndInsideItsCallback) {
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
TEST(WatchSubscription, NoCallbackRunsAfterASubscriptionEnds) {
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
TEST(WatchSubscription, SubscriptionsMayOutliveTheWatcher) {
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
