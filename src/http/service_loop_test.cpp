#include "http/service_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "site/test_folder.hpp"

namespace tollamo::http {
namespace {

using namespace std::chrono_literals;

// Waits, at most `limit`, until every loop thread of the process has been joined.
bool all_joined_within(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (ServiceLoop::threads_not_joined() != 0) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Releasing never waits for a loop held up in a call that does not return (a hung file
// system); its threads are joined once it returns, and none is left behind.
TEST(ServiceLoop, ReleasedLoopsAreJoinedOnceTheirWorkEnds) {
  ASSERT_TRUE(all_joined_within(10s));  // loops of earlier tests
  std::promise<void> unblock;
  std::promise<void> entered;
  {
    ServiceLoop loop;
    EXPECT_EQ(ServiceLoop::threads_not_joined(), 2u);
    boost::asio::post(loop.connections_executor(),
                      [&entered, held = unblock.get_future().share()] {
                        entered.set_value();
                        held.wait_for(10s);
                      });
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    loop.release();  // returns although the loop is held up
  }
  EXPECT_EQ(ServiceLoop::threads_not_joined(), 2u);
  unblock.set_value();
  EXPECT_TRUE(all_joined_within(10s));

  for (int i = 0; i < 20; ++i) {  // loops that end at once
    ServiceLoop loop;
  }
  EXPECT_TRUE(all_joined_within(10s));
}

// Fires a timer on `executor` and waits, at most 10 s, for it.
bool timer_fires(const boost::asio::io_context::executor_type& executor) {
  boost::asio::steady_timer timer(executor, 1ms);
  auto fired = std::make_shared<std::promise<void>>();
  timer.async_wait([fired](boost::system::error_code) { fired->set_value(); });
  return fired->get_future().wait_for(10s) == std::future_status::ready;
}

// A server may hold its loop's context after the loop has been reaped; when that context
// finally goes, on whatever thread, it must leave alone the handles opened since. (Shutting a
// Windows context down twice closed its timer thread's event handle again, by then a handle of
// something else: another loop's timer, which then never fired, or a file.)
TEST(ServiceLoop, AContextThatOutlivesItsLoopLeavesHandlesOpenedSinceAlone) {
  const site::testing_support::TestFolder folder;
  const auto probe = folder.write("probe.txt", "x");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::shared_ptr<void> held;
    std::shared_future<void> joined;
    {
      ServiceLoop loop;
      held = loop.keep_contexts();
      joined = loop.joined();
      ASSERT_TRUE(timer_fires(loop.executor()));
      ASSERT_TRUE(timer_fires(loop.connections_executor()));
    }
    ASSERT_EQ(joined.wait_for(10s), std::future_status::ready);
    // These take the handle numbers that the reaped loop's threads gave back.
    std::vector<std::ifstream> files;
    for (int i = 0; i < 16; ++i) {
      files.emplace_back(probe, std::ios::binary);
    }
    ServiceLoop later;
    ASSERT_TRUE(timer_fires(later.executor()));
    held.reset();  // the reaped loop's contexts go now
    EXPECT_TRUE(timer_fires(later.executor()));
    EXPECT_TRUE(timer_fires(later.connections_executor()));
    for (auto& file : files) {
      char c = 0;
      EXPECT_TRUE(file.seekg(0).get(c) && c == 'x');
    }
  }
}

}  // namespace
}  // namespace tollamo::http
