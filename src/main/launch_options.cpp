#include "main/launch_options.hpp"

namespace tollamo::app {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) {  // checked per digit, so long inputs cannot overflow
      return std::nullopt;
    }
  }
  return static_cast<std::uint16_t>(value);
}

LaunchOptions scan_launch_options(const std::vector<std::string>& args) {
  LaunchOptions o;
  bool serve_seen = false;
  bool port_seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_next = i + 1 < args.size();
    if (a == "--serve") {
      if (!serve_seen && has_next) {
        o.serve_name = args[i + 1];
      }
      serve_seen = true;
    } else if (a == "--port") {
      if (!port_seen && has_next) {
        o.port = parse_port(args[i + 1]);
      }
      port_seen = true;
    } else if (a == "--lan") {
      o.lan = true;
    } else if (a == "--spa") {
      o.spa = true;
    } else if (a == "--live") {
      o.live = true;
    } else if (a == "--isolated") {
      o.isolated = true;
    } else if (a == "--selftest") {
      o.selftest = true;
    } else if (a == "--selftest-write") {
      o.selftest = true;
      o.selftest_write = true;
    } else if (a == "--selftest-dialog") {
      o.selftest_dialog = true;
    } else if (a == "--selftest-dnd") {
      o.selftest_dnd = true;
    }
  }
  return o;
}

}  // namespace tollamo::app
