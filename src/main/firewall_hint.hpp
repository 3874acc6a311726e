// What this machine's firewall setup says, read without changing anything and without rights
// beyond the user's, for the QR dialog's list of likely causes: on Linux whether ufw is on, on
// Windows the network's category and the firewall's profiles and rules for this program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollamo::app {

#ifndef _WIN32
// "ufw" when ufw's own settings say it is enabled; nothing when no firewall can be seen
// (or it cannot be read), in which case the page gives its general hint.
std::optional<std::string> active_firewall();
#endif

// Whether ufw's settings file (/etc/ufw/ufw.conf) enables it: an ENABLED=yes line.
bool ufw_enabled(std::string_view conf);

// The Windows firewall's profiles, as its own bits (NET_FW_PROFILE2_*).
inline constexpr unsigned kDomainProfile = 1;
inline constexpr unsigned kPrivateProfile = 2;
inline constexpr unsigned kPublicProfile = 4;

// What Windows tells a user about whether other machines may reach this program.
struct WindowsFirewallFacts {
  // From the network list: whether a connected network is marked public; nothing when it could
  // not be read.
  std::optional<bool> public_network;
  struct Policy {
    unsigned current = 0;    // the profiles of the connected networks
    unsigned enabled = 0;    // where the firewall is on
    unsigned block_all = 0;  // where it blocks every inbound connection, allowed programs too
    unsigned allowed = 0;    // where an enabled inbound rule allows this program
    unsigned blocked = 0;    // where an enabled inbound rule blocks this program
  };
  // From the firewall's policy; nothing when any of it could not be read (no half answers).
  std::optional<Policy> firewall;
};

#ifdef _WIN32
// Reads both through their COM interfaces; a part whose call fails is left empty.
WindowsFirewallFacts read_windows_firewall();
#endif

// The causes these facts point to, most likely first, each saying what to change and where.
// Empty when the firewall lets this program through on every connected network's profile.
std::vector<std::string> windows_firewall_causes(const WindowsFirewallFacts& facts);

}  // namespace tollamo::app
