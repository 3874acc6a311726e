#include "server/service_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <thread>

namespace tollamo::server {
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

}  // namespace
}  // namespace tollamo::server
