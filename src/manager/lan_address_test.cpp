#include "manager/lan_address.hpp"

#include <gtest/gtest.h>

#include "manager/platform.hpp"

namespace tollamo::manager {
namespace {

std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// An interface that is up and off the default route, the common case.
InterfaceAddress up(std::uint32_t address, std::string name = "eth0") {
  return {std::move(name), address, true, false};
}

TEST(LanAddress, PrefersPrivateBlocksInRankThenNumericOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> addresses;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"192.168 before 10 and 172.16",
       {ip(10, 8, 0, 2), ip(172, 20, 1, 1), ip(192, 168, 56, 1)},
       "192.168.56.1"},
      {"lowest 10.x", {ip(10, 8, 0, 2), ip(10, 0, 0, 7)}, "10.0.0.7"},
      {"numeric, not text order", {ip(192, 168, 10, 2), ip(192, 168, 1, 5)}, "192.168.1.5"},
      {"lowest in one block", {ip(192, 168, 1, 2), ip(192, 168, 0, 20)}, "192.168.0.20"},
      {"10 before 172.16", {ip(172, 16, 0, 1), ip(10, 255, 255, 255)}, "10.255.255.255"},
      {"only public, loopback, link-local",
       {ip(8, 8, 8, 8), ip(127, 0, 0, 1), ip(169, 254, 3, 4)},
       std::nullopt},
      {"172.15 and 172.32 are public", {ip(172, 15, 0, 1), ip(172, 32, 0, 1)}, std::nullopt},
      {"172.16 and 172.31 are private", {ip(172, 31, 9, 9), ip(172, 15, 0, 1)}, "172.31.9.9"},
      {"172.16 lowest", {ip(172, 31, 0, 1), ip(172, 16, 0, 1)}, "172.16.0.1"},
      {"192.167 and 11 are public", {ip(192, 167, 1, 1), ip(11, 0, 0, 1)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<InterfaceAddress> candidates;
    for (const std::uint32_t address : c.addresses) {
      candidates.push_back(up(address));
    }
    EXPECT_EQ(choose_lan_address(candidates), c.chosen);
  }
}

TEST(LanAddress, SkipsDownInterfacesAndPrefersTheDefaultRoute) {
  const InterfaceAddress wifi_default{"wlan0", ip(10, 1, 2, 3), true, true};
  const InterfaceAddress docker_down{"docker0", ip(172, 17, 0, 1), false, false};
  const InterfaceAddress host_only{"vboxnet0", ip(192, 168, 56, 1), true, false};
  const InterfaceAddress host_only_down{"vboxnet0", ip(192, 168, 56, 1), false, false};
  const InterfaceAddress public_default{"eth0", ip(203, 0, 113, 5), true, true};
  const InterfaceAddress down_default{"wlan0", ip(10, 1, 2, 3), false, true};
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> candidates;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"a down bridge is never offered", {docker_down}, std::nullopt},
      {"a down adapter loses to a worse-ranked one that is up",
       {host_only_down, up(ip(172, 20, 0, 9))},
       "172.20.0.9"},
      {"the default route beats a better-ranked host-only adapter",
       {host_only, docker_down, wifi_default},
       "10.1.2.3"},
      {"a public default route gives way to the ranking",
       {public_default, host_only, up(ip(10, 0, 0, 1))},
       "192.168.56.1"},
      {"a down interface loses even with the default route",
       {down_default, up(ip(172, 16, 0, 1))},
       "172.16.0.1"},
      {"several addresses on the default route: ranked among themselves",
       {{"wlan0", ip(10, 1, 2, 3), true, true},
        {"wlan0:1", ip(192, 168, 9, 9), true, true},
        up(ip(192, 168, 0, 1))},
       "192.168.9.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_lan_address(c.candidates), c.chosen);
  }
}

#ifndef _WIN32
TEST(DefaultRouteInterfaces, ReadsTheLowestMetricDefaultFromTheRouteTable) {
  const std::string head =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string rows;
    std::vector<std::string> interfaces;
  };
  const Case cases[] = {
      {"one default",
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
       "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n",
       {"wlan0"}},
      {"lowest metric wins",
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t010010AC\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       {"eth0"}},
      {"a route that is not up does not count",
       "eth0\t00000000\t010010AC\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
       {}},
      {"a destination of 0 with a mask is no default",
       "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n",
       {}},
      {"no routes", "", {}},
      {"a garbled row is skipped",
       "eth0\tzz\n"
       "eth1\t00000000\t010010AC\t0003\t0\t0\t5\t00000000\t0\t0\t0\n",
       {"eth1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::default_route_interfaces(head + c.rows), c.interfaces);
  }
}
#endif

}  // namespace
}  // namespace tollamo::manager
