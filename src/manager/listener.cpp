// Binding a server's listening socket, and the address it is shared under.
#include "manager/listener.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/error_code.hpp>
#include <string_view>
#include <utility>

#include "config/system_text.hpp"
#include "manager/lan_address.hpp"
#include "manager/platform.hpp"
#include "manager/texts.hpp"

namespace tollamo::manager {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string trim_end(std::string text) {
  while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string_view::npos) {
    text.pop_back();
  }
  return text;
}

std::string bind_error_text(const boost::system::error_code& ec, std::uint16_t port) {
  if (ec == asio::error::address_in_use) {
    return std::string(texts::kPortTakenHead) + std::to_string(port) +
           std::string(texts::kPortTakenTail);
  }
  // The system's own text by code: on Windows message() may be missing or in the ANSI code page.
  if (ec.category() == boost::system::system_category()) {
    return config::system_message(ec.value()) + " (os error " + std::to_string(ec.value()) + ")";
  }
  return trim_end(ec.message());
}

}  // namespace

config::Result<BoundListener> bind_listener(const asio::any_io_executor& executor,
                                            std::uint16_t port, bool lan_access) {
  const tcp::endpoint endpoint(
      lan_access ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(), port);
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    ec = platform::prepare_listener(acceptor);
  }
  if (!ec) {
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    // Two sockets may both bind with SO_REUSEADDR; the loser fails here with "in use".
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return config::Error{bind_error_text(ec, port)};
  }
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  const std::uint16_t actual = ec ? 0 : local.port();
  return BoundListener{std::move(acceptor), actual};
}

std::string server_url(bool lan_access, std::uint16_t port, bool https) {
  if (lan_access) {
    if (auto lan = lan_address()) {
      return (https ? "https://" : "http://") + *lan + ":" + std::to_string(port) + "/";
    }
  }
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

}  // namespace tollamo::manager
