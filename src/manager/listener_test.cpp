#include "manager/listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace tollamo::manager {
namespace {

namespace asio = boost::asio;

std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(LanAddress, PrefersPrivateBlocksInRankThenNumericOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> addresses;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"192.168 before 10 and 172.16",
       {ip(10, 8, 0, 2), ip(172, 20, 1, 1), ip(192, 168, 56, 1)},
       "192.168.56.1"},
      {"lowest 10.x", {ip(10, 8, 0, 2), ip(10, 0, 0, 7)}, "10.0.0.7"},
      {"numeric, not text order", {ip(192, 168, 10, 2), ip(192, 168, 1, 5)}, "192.168.1.5"},
      {"lowest in one block", {ip(192, 168, 1, 2), ip(192, 168, 0, 20)}, "192.168.0.20"},
      {"10 before 172.16", {ip(172, 16, 0, 1), ip(10, 255, 255, 255)}, "10.255.255.255"},
      {"only public, loopback, link-local",
       {ip(8, 8, 8, 8), ip(127, 0, 0, 1), ip(169, 254, 3, 4)},
       std::nullopt},
      {"172.15 and 172.32 are public", {ip(172, 15, 0, 1), ip(172, 32, 0, 1)}, std::nullopt},
      {"172.16 and 172.31 are private", {ip(172, 31, 9, 9), ip(172, 15, 0, 1)}, "172.31.9.9"},
      {"172.16 lowest", {ip(172, 31, 0, 1), ip(172, 16, 0, 1)}, "172.16.0.1"},
      {"192.167 and 11 are public", {ip(192, 167, 1, 1), ip(11, 0, 0, 1)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_lan_address(c.addresses), c.chosen);
  }
}

TEST(ServerUrl, LoopbackUnlessALanAddressIsShared) {
  EXPECT_EQ(server_url(false, 8080), "http://127.0.0.1:8080/");
  const auto lan = lan_address();
  EXPECT_EQ(server_url(true, 8080), "http://" + lan.value_or("127.0.0.1") + ":8080/");
}

TEST(BindListener, PortZeroGetsARealPortThatAcceptsAndStaysOutOfChildren) {
  asio::io_context ioc;
  for (const bool lan : {false, true}) {
    SCOPED_TRACE(lan);
    auto bound = bind_listener(ioc.get_executor(), 0, lan);
    ASSERT_TRUE(bound.ok()) << bound.error();
    EXPECT_NE(bound->port, 0);
    EXPECT_EQ(bound->acceptor.local_endpoint().port(), bound->port);
    EXPECT_EQ(bound->acceptor.local_endpoint().address().to_string(),
              lan ? "0.0.0.0" : "127.0.0.1");
    EXPECT_TRUE(fcntl(bound->acceptor.native_handle(), F_GETFD) & FD_CLOEXEC);
    asio::ip::tcp::socket client(ioc);
    boost::system::error_code ec;
    client.connect({asio::ip::address_v4::loopback(), bound->port}, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
}

TEST(BindListener, FailuresBecomeUserTexts) {
  asio::io_context ioc;
  auto first = bind_listener(ioc.get_executor(), 0, false);
  ASSERT_TRUE(first.ok());
  const std::uint16_t port = first->port;
  const std::string taken = "端口 " + std::to_string(port) + " 已被其他进程占用";
  for (const bool lan : {false, true}) {
    SCOPED_TRACE(lan);
    auto second = bind_listener(ioc.get_executor(), port, lan);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), taken);
  }
}

}  // namespace
}  // namespace tollamo::manager
