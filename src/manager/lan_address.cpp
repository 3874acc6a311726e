// The choice of the shared LAN address.
#include "manager/lan_address.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <algorithm>
#include <cctype>
#include <tuple>

#include "manager/platform.hpp"

namespace tollamo::manager {
namespace {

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

// Loopback, link-local, multicast and the unspecified block lead nowhere for a phone.
bool reachable_unicast(std::uint32_t address) {
  const unsigned first = address >> 24;
  const unsigned second = (address >> 16) & 0xFF;
  return first != 0 && first != 127 && !(first == 169 && second == 254) && first < 224;
}

bool set_apart(AdapterKind kind) {
  return kind == AdapterKind::virtual_adapter || kind == AdapterKind::tunnel;
}

}  // namespace

std::string adapter_label(AdapterKind kind, const std::string& interface_name) {
  switch (kind) {
    case AdapterKind::wifi:
      return "Wi-Fi";
    case AdapterKind::ethernet:
      return "以太网";
    case AdapterKind::virtual_adapter:
      return "虚拟网卡";
    case AdapterKind::tunnel:
      return "VPN";
    case AdapterKind::other:
      break;
  }
  return interface_name.empty() ? "网络" : interface_name;
}

const char* adapter_kind_name(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::wifi:
      return "wifi";
    case AdapterKind::ethernet:
      return "ethernet";
    case AdapterKind::virtual_adapter:
      return "virtual";
    case AdapterKind::tunnel:
      return "tunnel";
    case AdapterKind::other:
      break;
  }
  return "other";
}

std::vector<LanCandidate> lan_candidates(const std::vector<InterfaceAddress>& interfaces) {
  const std::optional<std::string> chosen = choose_lan_address(interfaces);
  // Smallest key first: the chosen one; then, unless the adapter carries the default route,
  // virtual adapters and tunnels after the rest; then off the default route after on it; then
  // private blocks before other addresses, and the address.
  using Key = std::tuple<bool, bool, bool, int, std::uint32_t>;
  std::vector<std::pair<Key, LanCandidate>> ranked;
  for (const InterfaceAddress& i : interfaces) {
    if (!i.is_up || !reachable_unicast(i.address)) {
      continue;
    }
    LanCandidate c;
    c.address = boost::asio::ip::address_v4(i.address).to_string();
    if (std::any_of(ranked.begin(), ranked.end(),
                    [&](const auto& r) { return r.second.address == c.address; })) {
      continue;
    }
    c.kind = i.kind;
    c.interface_name = i.interface_name;
    c.label = adapter_label(i.kind, i.interface_name);
    const int rank = private_rank(i.address);
    const Key key{!(chosen && *chosen == c.address), set_apart(i.kind) && !i.carries_default_route,
                  !i.carries_default_route, rank < 0 ? 3 : rank, i.address};
    ranked.emplace_back(key, std::move(c));
  }
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LanCandidate> out;
  for (auto& r : ranked) {
    out.push_back(std::move(r.second));
  }
  return out;
}

namespace platform {

AdapterKind classify_windows_adapter(unsigned long if_type, bool hardware,
                                     std::string_view description) {
  constexpr unsigned long kEthernet = 6, kPpp = 23, kPropVirtual = 53, kWireless = 71,
                          kTunnel = 131;
  if (if_type == kTunnel || if_type == kPpp || if_type == kPropVirtual) {
    return AdapterKind::tunnel;
  }
  std::string lower(description);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* vpn : {"vpn", "wireguard", "tap-windows", "openvpn", "wintun"}) {
    if (lower.find(vpn) != std::string::npos) {
      return AdapterKind::tunnel;
    }
  }
  if (!hardware) {
    return AdapterKind::virtual_adapter;
  }
  if (if_type == kWireless) {
    return AdapterKind::wifi;
  }
  if (if_type == kEthernet) {
    return AdapterKind::ethernet;
  }
  return AdapterKind::other;
}

}  // namespace platform

std::vector<LanCandidate> lan_candidates() {
  const auto interfaces = platform::interface_ipv4_addresses();
  return interfaces ? lan_candidates(*interfaces) : std::vector<LanCandidate>{};
}

std::optional<std::string> choose_lan_address(const std::vector<InterfaceAddress>& candidates) {
  // Smallest key wins: off the default route sorts after on it, then rank, then address.
  std::optional<std::tuple<bool, int, std::uint32_t>> best;
  for (const InterfaceAddress& candidate : candidates) {
    const int rank = private_rank(candidate.address);
    if (!candidate.is_up || rank < 0) {
      continue;
    }
    const std::tuple key{!candidate.carries_default_route, rank, candidate.address};
    if (!best || key < *best) {
      best = key;
    }
  }
  if (!best) {
    return std::nullopt;
  }
  return boost::asio::ip::address_v4(std::get<2>(*best)).to_string();
}

std::optional<std::string> lan_address() {
  const auto candidates = platform::interface_ipv4_addresses();
  if (!candidates) {
    return std::nullopt;
  }
  return choose_lan_address(*candidates);
}

}  // namespace tollamo::manager
