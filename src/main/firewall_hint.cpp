#include "main/firewall_hint.hpp"

namespace tollamo::app {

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
