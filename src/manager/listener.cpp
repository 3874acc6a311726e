// Binding a server's listening socket, and the address it is shared under.
#include "manager/listener.hpp"

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/error_code.hpp>
#include <string_view>
#include <utility>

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
  std::string text = trim_end(ec.message());
  if (ec.category() == boost::system::system_category()) {
    text += " (os error " + std::to_string(ec.value()) + ")";
  }
  return text;
}

// Rank of a private address block, or -1 for every other address.
int private_rank(std::uint32_t address) {
  const unsigned first = address >> 24;
  const unsigned second = (address >> 16) & 0xFF;
  if (first == 192 && second == 168) {
    return 0;
  }
  if (first == 10) {
    return 1;
  }
  if (first == 172 && (second >> 4) == 1) {
    return 2;
  }
  return -1;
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
    platform::keep_from_children(acceptor.native_handle());
    // Lets a restart bind while old connections linger in TIME_WAIT. On Linux it never lets a
    // second socket listen on a port that one already listens on.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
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

std::optional<std::string> choose_lan_address(const std::vector<std::uint32_t>& addresses) {
  std::optional<std::pair<int, std::uint32_t>> best;
  for (const std::uint32_t address : addresses) {
    const int rank = private_rank(address);
    if (rank < 0) {
      continue;
    }
    const std::pair candidate{rank, address};
    if (!best || candidate < *best) {
      best = candidate;
    }
  }
  if (!best) {
    return std::nullopt;
  }
  return asio::ip::address_v4(best->second).to_string();
}

std::optional<std::string> lan_address() {
  const auto addresses = platform::interface_ipv4_addresses();
  if (!addresses) {
    return std::nullopt;
  }
  return choose_lan_address(*addresses);
}

std::string server_url(bool lan_access, std::uint16_t port) {
  std::string host = "127.0.0.1";
  if (lan_access) {
    if (auto lan = lan_address()) {
      host = std::move(*lan);
    }
  }
  return "http://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace tollamo::manager
