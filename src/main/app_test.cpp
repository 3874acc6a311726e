#include "main/app.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "main/fake_shell.hpp"

namespace tollamo::app {
namespace {

TEST(App, EveryoneSeesEventsInOneOrderAcrossThreads) {
  FakeShell shell;
  Runtime runtime(1);
  App app(shell, runtime, {});
  std::mutex mutex;
  std::vector<std::string> first, second;
  app.listen("tick", [&](const std::string& p) {
    std::lock_guard lock(mutex);
    first.push_back(p);
  });
  app.listen("other", [&](const std::string&) { ADD_FAILURE() << "wrong event"; });
  app.listen("tick", [&](const std::string& p) {
    std::lock_guard lock(mutex);
    second.push_back(p);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&app, t] {
      for (int i = 0; i < 500; ++i) {
        app.emit("tick", std::to_string(t * 1000 + i));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::vector<std::string> page;
  for (const auto& e : shell.page_events()) {
    EXPECT_EQ(e.event, "tick");
    page.push_back(e.payload_json);
  }
  ASSERT_EQ(first.size(), 2000u);
  EXPECT_EQ(second, first);
  EXPECT_EQ(page, first);
}

TEST(App, AnEventEmittedByAListenerFollowsTheOneBeingDelivered) {
  FakeShell shell;
  Runtime runtime(1);
  App app(shell, runtime, {});
  std::vector<std::string> seen;
  app.listen("a", [&](const std::string&) {
    seen.push_back("first saw a");
    app.emit("b", "null");  // must neither deadlock nor overtake "a"
  });
  app.listen("a", [&](const std::string&) { seen.push_back("second saw a"); });
  app.listen("b", [&](const std::string&) { seen.push_back("first saw b"); });
  app.listen("b", [&](const std::string&) { throw std::runtime_error("listener failure"); });
  app.emit("a", "null");
  EXPECT_EQ(seen, (std::vector<std::string>{"first saw a", "second saw a", "first saw b"}));
  EXPECT_EQ(shell.page_events(), (std::vector<FakeShell::PageEvent>{{"a", "null"}, {"b", "null"}}));
}

}  // namespace
}  // namespace tollamo::app
