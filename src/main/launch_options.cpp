#include "main/launch_options.hpp"

#include <algorithm>
#include <iterator>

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

namespace {

constexpr LaunchOption kOptions[] = {
    {"--serve", true, [](LaunchOptions& o, const std::string& v) { o.serve_name = v; }},
    {"--port", true, [](LaunchOptions& o, const std::string& v) { o.port = parse_port(v); }},
    {"--lan", false, [](LaunchOptions& o, const std::string&) { o.lan = true; }},
    {"--spa", false, [](LaunchOptions& o, const std::string&) { o.spa = true; }},
    {"--live", false, [](LaunchOptions& o, const std::string&) { o.live = true; }},
    {"--isolated", false, [](LaunchOptions& o, const std::string&) { o.isolated = true; }},
    {"--https", false, [](LaunchOptions& o, const std::string&) { o.https = true; }},
    {"--hidden", false, [](LaunchOptions& o, const std::string&) { o.hidden = true; }},
    {"--selftest", false, [](LaunchOptions& o, const std::string&) { o.selftest = true; }},
    {"--selftest-write", false,
     [](LaunchOptions& o, const std::string&) { o.selftest = o.selftest_write = true; }},
    {"--selftest-dialog", false,
     [](LaunchOptions& o, const std::string&) { o.selftest_dialog = true; }},
    {"--selftest-dnd", false, [](LaunchOptions& o, const std::string&) { o.selftest_dnd = true; }},
};

}  // namespace

std::span<const LaunchOption> launch_option_table() {
  return kOptions;
}

LaunchOptions scan_launch_options(const std::vector<std::string>& args) {
  LaunchOptions o;
  bool value_read[std::size(kOptions)] = {};  // per option: its first occurrence has been seen
  const std::string no_value;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto row = std::find_if(std::begin(kOptions), std::end(kOptions),
                                  [&](const LaunchOption& r) { return r.name == args[i]; });
    if (row == std::end(kOptions)) {
      continue;
    }
    if (!row->takes_value) {
      row->apply(o, no_value);
      continue;
    }
    // The value is not skipped: it is scanned as an argument of its own as well.
    bool& seen = value_read[row - std::begin(kOptions)];
    if (!seen && i + 1 < args.size()) {
      row->apply(o, args[i + 1]);
    }
    seen = true;
  }
  return o;
}

}  // namespace tollamo::app
