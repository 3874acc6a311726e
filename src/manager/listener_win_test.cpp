// Windows socket and interface rules that wine runs but cannot fully prove: wine refuses every
// second bind of a port whatever the options, so the options themselves are checked.
#include <gtest/gtest.h>

#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/io_context.hpp>

#include "manager/listener.hpp"
#include "manager/platform.hpp"

namespace tollamo::manager {
namespace {

namespace asio = boost::asio;

TEST(BindListenerWindows, TakesThePortExclusivelyWithoutAddressReuse) {
  asio::io_context ioc;
  for (const bool lan : {false, true}) {
    SCOPED_TRACE(lan);
    auto bound = bind_listener(ioc.get_executor(), 0, lan);
    ASSERT_TRUE(bound.ok()) << bound.error();
    // With address reuse a second program could bind the same port on Windows and the user
    // would get no "taken" message; exclusive use refuses it.
    asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE> exclusive;
    asio::ip::tcp::acceptor::reuse_address reuse;
    bound->acceptor.get_option(exclusive);
    bound->acceptor.get_option(reuse);
    EXPECT_TRUE(exclusive.value());
    EXPECT_FALSE(reuse.value());
  }
}

TEST(InterfaceAddresses, ListsTheLoopbackAdapterAsUpAndOffTheDefaultRoute) {
  const auto addresses = platform::interface_ipv4_addresses();
  ASSERT_TRUE(addresses.has_value());
  bool loopback_seen = false;
  for (const InterfaceAddress& a : *addresses) {
    SCOPED_TRACE(a.interface_name);
    EXPECT_NE(a.address, 0u);
    if (a.address == 0x7F000001) {
      loopback_seen = true;
      EXPECT_TRUE(a.is_up);
      EXPECT_FALSE(a.carries_default_route);
    }
  }
  EXPECT_TRUE(loopback_seen);
}

}  // namespace
}  // namespace tollamo::manager
