// Which of this machine's addresses is offered to phones on the local network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tollamo::manager {

// One IPv4 address of one interface, as the platform's enumeration reports it.
struct InterfaceAddress {
  std::string interface_name;
  std::uint32_t address = 0;  // first octet highest
  bool is_up = false;         // enabled and with a link; a down adapter leads nowhere
  bool carries_default_route = false;
};

// The address to share, as dotted-decimal text, or nothing. Only private addresses of interfaces
// that are up count. A private address of an interface that carries the default route wins,
// since that is the network the machine really uses; otherwise, and among several such
// addresses, 192.168/16 comes before 10/8 before 172.16/12, lowest address first.
std::optional<std::string> choose_lan_address(const std::vector<InterfaceAddress>& candidates);

// choose_lan_address over this machine's interfaces; nothing when they cannot be listed.
std::optional<std::string> lan_address();

}  // namespace tollamo::manager
