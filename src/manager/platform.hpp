// The few operating-system calls of the manager, one file per platform.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tollamo::manager::platform {

// Every IPv4 address assigned to this machine (first octet highest), or nothing when the
// interfaces cannot be listed.
std::optional<std::vector<std::uint32_t>> interface_ipv4_addresses();

// Keeps a listening socket out of child processes (a browser launched by the open action
// would otherwise hold the port after the server stopped).
void keep_from_children(int native_socket);

}  // namespace tollamo::manager::platform
