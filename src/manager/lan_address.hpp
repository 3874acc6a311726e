// Which of this machine's addresses is offered to phones on the local network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tollamo::manager {

// What kind of adapter an address sits on, as far as the platform can tell.
enum class AdapterKind {
  wifi,      // hardware wireless
  ethernet,  // hardware wired
  virtual_adapter,  // a virtual machine's, a container's or a software bridge's switch
  tunnel,    // a VPN or other tunnel
  other,     // none of these can be told (its own name is shown)
};

// One IPv4 address of one interface, as the platform's enumeration reports it.
struct InterfaceAddress {
  std::string interface_name;
  std::uint32_t address = 0;  // first octet highest
  bool is_up = false;         // enabled and with a link; a down adapter leads nowhere
  bool carries_default_route = false;
  AdapterKind kind = AdapterKind::other;
};

// One address offered in the QR dialog.
struct LanCandidate {
  std::string address;  // dotted decimal
  std::string label;    // "Wi-Fi", "以太网", "虚拟网卡", "VPN", or the adapter's own name
  AdapterKind kind = AdapterKind::other;
  std::string interface_name;

  bool operator==(const LanCandidate&) const = default;
};

// Every address a phone on the local network might reach, best first: the one
// choose_lan_address picks, then the others of interfaces that are up (private blocks in its
// order, then other non-loopback, non-link-local addresses), with the addresses of virtual
// adapters and tunnels after all the rest. A virtual adapter that carries the default route (a
// Hyper-V external switch) keeps its place and its mark.
std::vector<LanCandidate> lan_candidates(const std::vector<InterfaceAddress>& interfaces);

// lan_candidates over this machine's interfaces; empty when they cannot be listed.
std::vector<LanCandidate> lan_candidates();

// The label of a kind ("Wi-Fi", "以太网", "虚拟网卡", "VPN"), or the adapter's own name.
std::string adapter_label(AdapterKind kind, const std::string& interface_name);
// "wifi", "ethernet", "virtual", "tunnel", "other": for the page.
const char* adapter_kind_name(AdapterKind kind);

// The address to share, as dotted-decimal text, or nothing. Only private addresses of interfaces
// that are up count. A private address of an interface that carries the default route wins,
// since that is the network the machine really uses; otherwise, and among several such
// addresses, 192.168/16 comes before 10/8 before 172.16/12, lowest address first.
std::optional<std::string> choose_lan_address(const std::vector<InterfaceAddress>& candidates);

// choose_lan_address over this machine's interfaces; nothing when they cannot be listed.
std::optional<std::string> lan_address();

}  // namespace tollamo::manager
