// The firewall on Linux as a user can see it: ufw's settings file is readable by everyone;
// the rules themselves (nftables) are not.
#include <fstream>
#include <iterator>

#include "main/firewall_hint.hpp"

namespace tollamo::app {

std::optional<std::string> active_firewall() {
  std::ifstream in("/etc/ufw/ufw.conf", std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  const std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (ufw_enabled(conf)) {
    return "ufw";
  }
  return std::nullopt;
}

}  // namespace tollamo::app
