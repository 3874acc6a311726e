#include "manager/listener.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <boost/asio/io_context.hpp>

#include "manager/lan_address.hpp"

namespace tollamo::manager {
namespace {

namespace asio = boost::asio;

bool inherited_by_children(asio::ip::tcp::acceptor& acceptor) {
#ifdef _WIN32
  DWORD flags = 0;
  const SOCKET s = acceptor.native_handle();
  return !GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags) ||
         (flags & HANDLE_FLAG_INHERIT) != 0;
#else
  return (fcntl(acceptor.native_handle(), F_GETFD) & FD_CLOEXEC) == 0;
#endif
}

TEST(ServerUrl, LoopbackUnlessALanAddressIsShared) {
  EXPECT_EQ(server_url(false, 8080), "http://127.0.0.1:8080/");
  const auto lan = lan_address();
  EXPECT_EQ(server_url(true, 8080), "http://" + lan.value_or("127.0.0.1") + ":8080/");
  // HTTPS changes only a LAN address; loopback stays http, which browsers treat as secure.
  EXPECT_EQ(server_url(false, 8080, true), "http://127.0.0.1:8080/");
  EXPECT_EQ(server_url(true, 8080, true),
            lan ? "https://" + *lan + ":8080/" : std::string("http://127.0.0.1:8080/"));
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
    EXPECT_FALSE(inherited_by_children(bound->acceptor));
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
