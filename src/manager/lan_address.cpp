// The choice of the shared LAN address.
#include "manager/lan_address.hpp"

#include <boost/asio/ip/address_v4.hpp>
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

}  // namespace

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
