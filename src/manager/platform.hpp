// The few operating-system calls of the manager, one file per platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/lan_address.hpp"

namespace tollamo::manager::platform {

// Every IPv4 address assigned to this machine, with its interface's state, or nothing when the
// interfaces cannot be listed.
std::optional<std::vector<InterfaceAddress>> interface_ipv4_addresses();

// The interfaces that carry the default route, read from Linux's routing table text
// (/proc/net/route): destination and mask 0, route up, lowest metric (several on a tie).
std::vector<std::string> default_route_interfaces(std::string_view route_table);

// Keeps a listening socket out of child processes (a browser launched by the open action
// would otherwise hold the port after the server stopped).
void keep_from_children(int native_socket);

}  // namespace tollamo::manager::platform
