// Interface enumeration through getifaddrs, and the default route from /proc/net/route.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "manager/platform.hpp"

namespace tollamo::manager::platform {
namespace {

bool hex_field(const std::string& text, unsigned long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc{} && end == text.data() + text.size();
}

// An address alias is listed under a label such as "eth0:1"; routes name the device.
std::string_view device_of(std::string_view label) {
  return label.substr(0, label.find(':'));
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

SysNetFacts read_sys_net(const std::string& sys_class_net, std::string_view device) {
  const std::string dir = sys_class_net + "/" + std::string(device);
  SysNetFacts f;
  f.hardware = exists(dir + "/device");
  f.wireless = exists(dir + "/wireless") || exists(dir + "/phy80211");
  f.bridge = exists(dir + "/bridge");
  f.tun = exists(dir + "/tun_flags");
  const std::string index = first_line(dir + "/ifindex");
  const std::string link = first_line(dir + "/iflink");
  f.veth = !f.hardware && !index.empty() && !link.empty() && index != link;
  unsigned long type = 1;
  const std::string type_text = first_line(dir + "/type");
  if (std::from_chars(type_text.data(), type_text.data() + type_text.size(), type).ec ==
      std::errc{}) {
    f.type = static_cast<unsigned>(type);
  }
  return f;
}

AdapterKind classify_adapter(const SysNetFacts& f, bool carries_default_route) {
  constexpr unsigned kArpPpp = 512;
  constexpr unsigned kArpTunnels = 768;  // ipip, sit, gre and friends from here up
  constexpr unsigned kArpNone = 65534;   // WireGuard and tun devices
  if (f.tun || f.type == kArpPpp || f.type == kArpNone ||
      (f.type >= kArpTunnels && f.type < 800)) {
    return AdapterKind::tunnel;
  }
  if (f.wireless) {
    return AdapterKind::wifi;
  }
  if (f.hardware) {
    return AdapterKind::ethernet;
  }
  if (f.bridge && carries_default_route) {
    return AdapterKind::other;
  }
  if (f.bridge || f.veth) {
    return AdapterKind::virtual_adapter;
  }
  return AdapterKind::other;
}

std::vector<std::string> default_route_interfaces(std::string_view route_table) {
  constexpr unsigned long kRouteUp = 0x1;  // RTF_UP
  std::vector<std::string> names;
  unsigned long best_metric = std::numeric_limits<unsigned long>::max();
  std::istringstream lines{std::string(route_table)};
  std::string line;
  std::getline(lines, line);  // the column heads
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) {
      continue;
    }
    unsigned long dest_value = 1, flag_value = 0, mask_value = 1, metric_value = 0;
    if (!hex_field(destination, dest_value) || !hex_field(flags, flag_value) ||
        !hex_field(mask, mask_value) ||
        std::from_chars(metric.data(), metric.data() + metric.size(), metric_value).ec !=
            std::errc{}) {
      continue;
    }
    if (dest_value != 0 || mask_value != 0 || (flag_value & kRouteUp) == 0) {
      continue;
    }
    if (metric_value < best_metric) {
      best_metric = metric_value;
      names.clear();
    }
    if (metric_value == best_metric &&
        std::find(names.begin(), names.end(), iface) == names.end()) {
      names.push_back(iface);
    }
  }
  return names;
}

std::optional<std::vector<InterfaceAddress>> interface_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return std::nullopt;
  }
  // Without the routing table (not Linux, or unreadable) no interface is marked; the ranking
  // alone then decides.
  std::vector<std::string> defaults;
  if (std::ifstream routes("/proc/net/route"); routes) {
    defaults = default_route_interfaces(
        std::string(std::istreambuf_iterator<char>(routes), std::istreambuf_iterator<char>()));
  }
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    InterfaceAddress entry;
    entry.interface_name = it->ifa_name != nullptr ? it->ifa_name : "";
    entry.address = ntohl(in->sin_addr.s_addr);
    // IFF_RUNNING is the link: a bridge without members or an unplugged cable is up but dead.
    entry.is_up = (it->ifa_flags & IFF_UP) != 0 && (it->ifa_flags & IFF_RUNNING) != 0;
    const std::string_view device = device_of(entry.interface_name);
    entry.carries_default_route =
        std::find(defaults.begin(), defaults.end(), device) != defaults.end();
    entry.kind = classify_adapter(read_sys_net("/sys/class/net", device),
                                  entry.carries_default_route);
    addresses.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return addresses;
}

}  // namespace tollamo::manager::platform
