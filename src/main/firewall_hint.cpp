#include "main/firewall_hint.hpp"

#include <utility>

namespace tollamo::app {

namespace {

// The profiles as the firewall's own pages name them ("专用、公用").
std::string profile_names(unsigned profiles) {
  std::string names;
  for (const auto& [bit, name] :
       {std::pair{kDomainProfile, "域"}, std::pair{kPrivateProfile, "专用"},
        std::pair{kPublicProfile, "公用"}}) {
    if (profiles & bit) {
      names += names.empty() ? "" : "、";
      names += name;
    }
  }
  return names;
}

constexpr std::string_view kToPrivate =
    "请在「设置 → 网络和 Internet → 属性」里把网络配置文件类型改为「专用网络」。";

}  // namespace

std::vector<std::string> windows_firewall_causes(const WindowsFirewallFacts& facts) {
  std::vector<std::string> causes;
  const auto& fw = facts.firewall;
  // The network list says; without it, the firewall's own profile in use says the same.
  const bool public_network =
      facts.public_network.value_or(fw && (fw->current & kPublicProfile) != 0);
  if (!fw) {
    if (public_network) {
      causes.push_back(
          std::string("网络被标记为公用网络，Windows 防火墙在公用网络上通常拦截其他设备的连接：") +
          std::string(kToPrivate));
    }
    causes.push_back(
        "无法读取防火墙状态。如果手机打不开，请在「Windows 安全中心 → 防火墙和网络保护 → "
        "允许应用通过防火墙」里查看 Tollamo 是否已为当前网络类型勾选。");
    return causes;
  }
  // Where, of the profiles in use, the firewall is on and gives this program no way in.
  const auto shut = [&](unsigned profiles) {
    return profiles & fw->enabled & (fw->block_all | fw->blocked | ~fw->allowed);
  };
  unsigned shut_here = shut(fw->current);
  if (shut_here == 0) {
    return causes;
  }
  if ((shut_here & kPublicProfile) && public_network) {
    causes.push_back(std::string("网络被标记为公用网络，防火墙在公用网络上拦截了 Tollamo：") +
                     std::string(kToPrivate));
    // Once the network is private, what the private profile would do is what counts.
    shut_here = (shut_here & ~kPublicProfile) | shut(kPrivateProfile);
  }
  if (const unsigned all = shut_here & fw->block_all) {
    causes.push_back("防火墙设为阻止所有传入连接（" + profile_names(all) +
                     "）：请在「Windows 安全中心 → 防火墙和网络保护」里打开该网络，取消勾选"
                     "「阻止所有传入连接，包括位于允许应用列表中的应用」。");
  }
  if (const unsigned blocked = shut_here & fw->blocked & ~fw->block_all) {
    causes.push_back("防火墙有阻止 tollamo.exe 的入站规则（" + profile_names(blocked) +
                     "），多半是首次提示时没有点「允许」：请在「Windows 安全中心 → 防火墙和网络保护"
                     " → 高级设置 → 入站规则」里找到阻止 Tollamo 的规则，把它禁用或删除。");
  }
  if (const unsigned missing = shut_here & ~fw->allowed & ~fw->blocked & ~fw->block_all) {
    causes.push_back("防火墙没有允许 tollamo.exe 的入站规则（" + profile_names(missing) +
                     "）：请在「Windows 安全中心 → 防火墙和网络保护 → 允许应用通过防火墙」里点"
                     "「更改设置」，为 Tollamo 勾选「" +
                     profile_names(missing) +
                     "」；列表里没有它时，点「允许其他应用」添加 tollamo.exe。");
  }
  return causes;
}

bool ufw_enabled(std::string_view conf) {
  bool enabled = false;
  while (!conf.empty()) {
    const std::size_t end = conf.find('\n');
    std::string_view line = conf.substr(0, end);
    conf = end == std::string_view::npos ? std::string_view{} : conf.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    if (line.starts_with("ENABLED=")) {
      std::string_view value = line.substr(8);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      enabled = value == "yes";  // the last setting counts, as the shell that reads it does
    }
  }
  return enabled;
}

}  // namespace tollamo::app
