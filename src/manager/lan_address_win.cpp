// Interface enumeration through GetAdaptersAddresses, and the default route from the IP
// forwarding table.
// The IP helper headers need the socket and Windows types declared first.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "manager/platform.hpp"

namespace tollamo::manager::platform {
namespace {

std::string utf8_from_wide(const wchar_t* text) {
  if (text == nullptr || text[0] == L'\0') {
    return {};
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) {
    return {};
  }
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

// The adapter list; the needed size can grow between the calls when an adapter appears, so
// ask a few times.
std::optional<std::vector<unsigned char>> adapters() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<unsigned char> buffer(size);
    const ULONG rc = GetAdaptersAddresses(
        AF_INET, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (rc == NO_ERROR) {
      return buffer;
    }
    if (rc == ERROR_NO_DATA) {
      return std::vector<unsigned char>{};
    }
    if (rc != ERROR_BUFFER_OVERFLOW) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

struct DefaultRoute {
  NET_IFINDEX interface_index;
  ULONG route_metric;
};

// Default routes (prefix length 0) of IPv4; an empty list when the table cannot be read.
std::vector<DefaultRoute> default_routes() {
  std::vector<DefaultRoute> routes;
  MIB_IPFORWARD_TABLE2* table = nullptr;
  if (GetIpForwardTable2(AF_INET, &table) != NO_ERROR || table == nullptr) {
    return routes;
  }
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& row = table->Table[i];
    if (row.DestinationPrefix.PrefixLength == 0) {
      routes.push_back({row.InterfaceIndex, row.Metric});
    }
  }
  FreeMibTable(table);
  return routes;
}

// Whether the adapter is a real device; Hyper-V's, VirtualBox's and VMware's switches are not.
// When it cannot be asked it counts as hardware, so no real adapter is set apart.
bool is_hardware(const NET_LUID& luid) {
  MIB_IF_ROW2 row{};
  row.InterfaceLuid = luid;
  if (GetIfEntry2(&row) != NO_ERROR) {
    return true;
  }
  return row.InterfaceAndOperStatusFlags.HardwareInterface != FALSE;
}

}  // namespace

std::optional<std::vector<InterfaceAddress>> interface_ipv4_addresses() {
  const auto buffer = adapters();
  if (!buffer) {
    return std::nullopt;
  }
  const auto* first =
      buffer->empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer->data());

  // The route Windows uses is the one with the lowest sum of route and interface metric; every
  // interface with that sum carries the default route.
  const std::vector<DefaultRoute> routes = default_routes();
  std::vector<std::pair<NET_IFINDEX, std::uint64_t>> route_costs;
  std::uint64_t best_cost = std::numeric_limits<std::uint64_t>::max();
  for (const DefaultRoute& route : routes) {
    for (const auto* a = first; a != nullptr; a = a->Next) {
      if (a->IfIndex == route.interface_index) {
        const std::uint64_t cost = std::uint64_t{route.route_metric} + a->Ipv4Metric;
        route_costs.emplace_back(route.interface_index, cost);
        best_cost = std::min(best_cost, cost);
      }
    }
  }

  std::vector<InterfaceAddress> addresses;
  for (const auto* a = first; a != nullptr; a = a->Next) {
    const bool default_route = std::any_of(
        route_costs.begin(), route_costs.end(),
        [&](const auto& entry) { return entry.first == a->IfIndex && entry.second == best_cost; });
    for (const auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr || sa->sa_family != AF_INET) {
        continue;
      }
      InterfaceAddress entry;
      entry.interface_name = utf8_from_wide(a->FriendlyName);
      if (entry.interface_name.empty() && a->AdapterName != nullptr) {
        entry.interface_name = a->AdapterName;
      }
      entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
      // Operational state up: enabled and with a link (an unplugged cable is down).
      entry.is_up = a->OperStatus == IfOperStatusUp;
      entry.carries_default_route = default_route;
      entry.kind = classify_windows_adapter(a->IfType, is_hardware(a->Luid),
                                            utf8_from_wide(a->Description));
      addresses.push_back(std::move(entry));
    }
  }
  return addresses;
}

}  // namespace tollamo::manager::platform
