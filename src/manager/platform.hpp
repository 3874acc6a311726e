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

// The kind of a Windows adapter from its IfType (71 wireless, 6 Ethernet, 131 tunnel, 23 PPP,
// 53 a vendor's virtual one), whether it is hardware (MIB_IF_ROW2's HardwareInterface) and its
// description ("Hyper-V Virtual Ethernet Adapter", "VirtualBox Host-Only", "VMware Virtual ...").
AdapterKind classify_windows_adapter(unsigned long if_type, bool hardware,
                                     std::string_view description);

#ifndef _WIN32
// The interfaces that carry the default route, read from Linux's routing table text
// (/proc/net/route): destination and mask 0, route up, lowest metric (several on a tie).
std::vector<std::string> default_route_interfaces(std::string_view route_table);

// What /sys/class/net/IF says of one interface.
struct SysNetFacts {
  bool hardware = false;  // a "device" link: a real adapter on a bus
  bool wireless = false;  // "wireless" or "phy80211"
  bool bridge = false;    // "bridge"
  bool tun = false;       // "tun_flags": a tun or tap device
  bool veth = false;      // one end of a virtual cable (its peer's index in "iflink")
  unsigned type = 1;      // ARPHRD_*: 1 Ethernet, 65534 none (WireGuard), 512 PPP, 768+ tunnels
};
// The kind from those facts. A bridge that carries the default route is the machine's way
// onto the network (a host bridged for its machines), so it is not set apart.
AdapterKind classify_adapter(const SysNetFacts& facts, bool carries_default_route);
// The facts of `device` read from `sys_class_net` (normally "/sys/class/net").
SysNetFacts read_sys_net(const std::string& sys_class_net, std::string_view device);
#endif

// Sets up a freshly opened listening socket before its bind: kept out of child processes (a
// browser launched by the open action would otherwise hold the port after the server stopped),
// and with the address sharing that lets a restart bind at once while a port that another
// socket listens on still fails as in use.
boost::system::error_code prepare_listener(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace tollamo::manager::platform
