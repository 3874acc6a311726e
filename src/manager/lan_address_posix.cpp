// Interface enumeration through getifaddrs.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "manager/platform.hpp"

namespace tollamo::manager::platform {

std::optional<std::vector<std::uint32_t>> interface_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return std::nullopt;
  }
  std::vector<std::uint32_t> addresses;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      addresses.push_back(ntohl(in->sin_addr.s_addr));
    }
  }
  freeifaddrs(list);
  return addresses;
}

}  // namespace tollamo::manager::platform
