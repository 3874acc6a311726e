// The few operating-system calls of the manager, one file per platform.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/lan_address.hpp"

namespace tollamo::manager::platform {

// Every IPv4 address assigned to this machine, with its interface's state, or nothing when the
// interfaces cannot be listed.
std::optional<std::vector<InterfaceAddress>> interface_ipv4_addresses();

#ifndef _WIN32
// The interfaces that carry the default route, read from Linux's routing table text
// (/proc/net/route): destination and mask 0, route up, lowest metric (several on a tie).
std::vector<std::string> default_route_interfaces(std::string_view route_table);
#endif

// Sets up a freshly opened listening socket before its bind: kept out of child processes (a
// browser launched by the open action would otherwise hold the port after the server stopped),
// and with the address sharing that lets a restart bind at once while a port that another
// socket listens on still fails as in use.
boost::system::error_code prepare_listener(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace tollamo::manager::platform
