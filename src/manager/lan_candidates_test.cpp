// The addresses offered in the QR dialog: each adapter's kind from what the system says of it
// (Linux's /sys/class/net facts, Windows' IfType and hardware flag), the labels, and the order.
#include <gtest/gtest.h>

#include "manager/lan_address.hpp"
#include "manager/platform.hpp"

namespace tollamo::manager {
namespace {

std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(LanCandidates, KindsOfWindowsAdapters) {
  using platform::classify_windows_adapter;
  EXPECT_EQ(classify_windows_adapter(71, true, "Intel(R) Wi-Fi 6 AX201 160MHz"), AdapterKind::wifi);
  EXPECT_EQ(classify_windows_adapter(6, true, "Realtek PCIe GbE Family Controller"),
            AdapterKind::ethernet);
  EXPECT_EQ(classify_windows_adapter(6, false, "Hyper-V Virtual Ethernet Adapter"),
            AdapterKind::virtual_adapter);
  EXPECT_EQ(classify_windows_adapter(6, false, "VirtualBox Host-Only Ethernet Adapter"),
            AdapterKind::virtual_adapter);
  EXPECT_EQ(classify_windows_adapter(131, false, "Teredo Tunneling Pseudo-Interface"),
            AdapterKind::tunnel);
  EXPECT_EQ(classify_windows_adapter(53, false, "WireGuard Tunnel"), AdapterKind::tunnel);
  EXPECT_EQ(classify_windows_adapter(6, true, "TAP-Windows Adapter V9"), AdapterKind::tunnel);
  EXPECT_EQ(classify_windows_adapter(23, true, "WAN Miniport (PPPOE)"), AdapterKind::tunnel);
}

#ifndef _WIN32
TEST(LanCandidates, KindsOfLinuxInterfaces) {
  using platform::classify_adapter;
  using platform::SysNetFacts;
  SysNetFacts wlan;
  wlan.hardware = wlan.wireless = true;
  SysNetFacts eth;
  eth.hardware = true;
  SysNetFacts bridge;
  bridge.bridge = true;
  SysNetFacts veth;
  veth.veth = true;
  SysNetFacts tun;
  tun.tun = true;
  tun.type = 65534;
  SysNetFacts wg;
  wg.type = 65534;
  EXPECT_EQ(classify_adapter(wlan, true), AdapterKind::wifi);
  EXPECT_EQ(classify_adapter(eth, false), AdapterKind::ethernet);
  EXPECT_EQ(classify_adapter(bridge, false), AdapterKind::virtual_adapter);  // docker0, virbr0
  EXPECT_EQ(classify_adapter(bridge, true), AdapterKind::other);             // br0 bridging the LAN
  EXPECT_EQ(classify_adapter(veth, false), AdapterKind::virtual_adapter);
  EXPECT_EQ(classify_adapter(tun, false), AdapterKind::tunnel);
  EXPECT_EQ(classify_adapter(wg, true), AdapterKind::tunnel);
  EXPECT_EQ(classify_adapter(SysNetFacts{}, false), AdapterKind::other);
}

// The facts as this machine's own /sys shows them for loopback: no device, its own link.
TEST(LanCandidates, ReadsLoopbackFromSys) {
  const platform::SysNetFacts lo = platform::read_sys_net("/sys/class/net", "lo");
  EXPECT_FALSE(lo.hardware);
  EXPECT_FALSE(lo.wireless);
  EXPECT_FALSE(lo.veth);
  EXPECT_EQ(lo.type, 772u);  // ARPHRD_LOOPBACK
}
#endif

TEST(LanCandidates, OrderAndLabels) {
  struct Iface {
    const char* name;
    std::uint32_t address;
    AdapterKind kind;
    bool default_route;
    bool up = true;
  };
  struct Case {
    const char* name;
    std::vector<Iface> interfaces;
    std::vector<std::pair<std::string, std::string>> expected;  // address, label
  };
  const Case cases[] = {
      {"Wi-Fi on the default route first, Ethernet, then docker0, a veth and tun0",
       {{"docker0", ip(172, 17, 0, 1), AdapterKind::virtual_adapter, false},
        {"veth1a2b", ip(10, 200, 0, 1), AdapterKind::virtual_adapter, false},
        {"tun0", ip(10, 8, 0, 6), AdapterKind::tunnel, false},
        {"enp3s0", ip(192, 168, 1, 20), AdapterKind::ethernet, false},
        {"wlp2s0", ip(10, 0, 0, 15), AdapterKind::wifi, true},
        {"lo", ip(127, 0, 0, 1), AdapterKind::other, false},
        {"eth9", ip(169, 254, 3, 4), AdapterKind::ethernet, false},
        {"down0", ip(192, 168, 9, 9), AdapterKind::ethernet, false, false}},
       {{"10.0.0.15", "Wi-Fi"},
        {"192.168.1.20", "以太网"},
        {"10.8.0.6", "VPN"},
        {"10.200.0.1", "虚拟网卡"},
        {"172.17.0.1", "虚拟网卡"}}},
      {"a Hyper-V external switch carries the default route: first, still marked",
       {{"以太网 2", ip(192, 168, 56, 1), AdapterKind::virtual_adapter, false},
        {"vEthernet (External)", ip(192, 168, 0, 30), AdapterKind::virtual_adapter, true},
        {"WLAN", ip(172, 20, 10, 2), AdapterKind::wifi, false}},
       {{"192.168.0.30", "虚拟网卡"}, {"172.20.10.2", "Wi-Fi"}, {"192.168.56.1", "虚拟网卡"}}},
      {"a bridge carrying the default route goes by its own name",
       {{"br0", ip(192, 168, 1, 5), AdapterKind::other, true},
        {"virbr0", ip(192, 168, 122, 1), AdapterKind::virtual_adapter, false}},
       {{"192.168.1.5", "br0"}, {"192.168.122.1", "虚拟网卡"}}},
      {"only a VPN: it is offered",
       {{"tun0", ip(10, 8, 0, 6), AdapterKind::tunnel, true}},
       {{"10.8.0.6", "VPN"}}},
      {"a public address after the private ones, one address once",
       {{"eth0", ip(130, 92, 1, 2), AdapterKind::ethernet, false},
        {"eth1", ip(10, 1, 1, 1), AdapterKind::ethernet, false},
        {"eth1:0", ip(10, 1, 1, 1), AdapterKind::ethernet, false}},
       {{"10.1.1.1", "以太网"}, {"130.92.1.2", "以太网"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<InterfaceAddress> interfaces;
    for (const Iface& i : c.interfaces) {
      interfaces.push_back({i.name, i.address, i.up, i.default_route, i.kind});
    }
    std::vector<std::pair<std::string, std::string>> got;
    for (const LanCandidate& candidate : lan_candidates(interfaces)) {
      got.emplace_back(candidate.address, candidate.label);
    }
    EXPECT_EQ(got, c.expected);
    // The first is always the address the server's own URL carries.
    if (!got.empty() && choose_lan_address(interfaces)) {
      EXPECT_EQ(got.front().first, *choose_lan_address(interfaces));
    }
  }
}

}  // namespace
}  // namespace tollamo::manager
